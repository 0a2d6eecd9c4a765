// Whether this thread is the engine's, inside the end-of-buffer notification:
// the host's callback may call any entry from there, a voice destroyed there
// deadlocks the engine, and nothing there may write the log. One fact for
// voice lifetime, the gate and the log alike.
#pragma once

namespace quendra {

// Depth of end-of-buffer notifications on this thread.
inline thread_local int tBufferEndDepth = 0;

// Marks this thread as inside the end-of-buffer notification while it lives.
class InsideBufferEnd {
public:
    InsideBufferEnd() noexcept { ++tBufferEndDepth; }
    ~InsideBufferEnd() { --tBufferEndDepth; }
    InsideBufferEnd(const InsideBufferEnd&) = delete;
    InsideBufferEnd& operator=(const InsideBufferEnd&) = delete;
};

// True while this thread is inside the end-of-buffer notification.
[[nodiscard]] inline bool insideBufferEnd() noexcept { return tBufferEndDepth > 0; }

}  // namespace quendra
