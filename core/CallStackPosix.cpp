#include "core/CallStack.h"

#include <boost/stacktrace.hpp>
#include <sstream>

struct CallStack::Frames {
    boost::stacktrace::stacktrace stack;
};

CallStack CallStack::here()
{
    // Skips this function's own frame, so the stack starts where it was asked for.
    return CallStack(std::make_shared<const Frames>(Frames{boost::stacktrace::stacktrace(1, std::size_t(-1))}));
}

QString CallStack::text() const
{
    std::ostringstream out;
    out << frames_->stack;
    return QString::fromStdString(out.str());
}
