#pragma once
// While one lives, what this thread reads, writes and frees is not recorded by ThreadSanitizer
// (what it synchronises still is); in other builds it does nothing.
//
// Only for dropping a reference that may turn out to be the last one of a QFuture's shared state
// whose results other threads have read. Which holder goes last is decided by a count kept
// inside Qt, which is not built with the sanitizer, and a reader's side of that count runs in
// Qt's code alone: there is no point of ours at which a reader could tell the sanitizer it is
// done, so the free that follows it would look unordered with its read.
#if defined(__SANITIZE_THREAD__)
#define KX_UNRECORDED_ACCESSES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_UNRECORDED_ACCESSES 1
#endif
#endif

#ifdef KX_UNRECORDED_ACCESSES
// The sanitizer's runtime has these; its headers do not declare them.
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}
#endif

class UnrecordedAccesses {
public:
    UnrecordedAccesses()
    {
#ifdef KX_UNRECORDED_ACCESSES
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    }
    ~UnrecordedAccesses()
    {
#ifdef KX_UNRECORDED_ACCESSES
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    UnrecordedAccesses(const UnrecordedAccesses &) = delete;
    UnrecordedAccesses &operator=(const UnrecordedAccesses &) = delete;
};
