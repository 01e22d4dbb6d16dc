// Preloaded into the station by the end-to-end crash test (LD_PRELOAD): a thread that allocates
// and frees without a pause, so that a crash signal sent to it lands, most times, while it is
// inside the allocator holding its locks. The crash handler must still report and restart.
#include <pthread.h>
#include <cstdlib>

namespace {

void* churn(void*)
{
    pthread_setname_np(pthread_self(), "churn");
    void* kept[64] = {};
    unsigned seed = 1;
    for (unsigned i = 0;; ++i) {
        seed = seed * 1103515245u + 12345u;
        void*& slot = kept[i % 64];
        std::free(slot);
        slot = std::malloc(16 + (seed >> 8) % 65536);
        if (slot)
            *static_cast<volatile char*>(slot) = 1;
    }
    return nullptr;
}

struct Start {
    Start()
    {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, churn, nullptr) == 0)
            pthread_detach(thread);
    }
} start;

} // namespace
