#pragma once

#include <QString>
#include <memory>

// The call stack at the point it was taken. Resolving names is slow, so frames are kept raw and
// turned into text only when a report is written. Copies share the frames: errors are copied
// while they propagate.
class CallStack {
public:
    // The stack of the caller.
    static CallStack here();

    // One frame a line: number, function and, where the debug data has it, file and line, and
    // the module with the frame's offset in it.
    QString text() const;
    // The modules loaded now, one a line: load address, path and what identifies the build
    // (the GNU build-id on Linux, the file version on Windows), to resolve offsets against.
    static QString modules();

private:
    struct Frames;
    explicit CallStack(std::shared_ptr<const Frames> frames) : frames_(std::move(frames)) {}

    std::shared_ptr<const Frames> frames_;
};
