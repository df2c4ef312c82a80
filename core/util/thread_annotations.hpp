#pragma once

// Clang's thread-safety attributes: the clang build (preset "tsa", -Wthread-safety -Werror) checks
// that every member GUARDED_BY a mutex is touched with that mutex held. They expand to nothing on
// other compilers.
#if defined(__clang__)
#define KORVALE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVALE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a capability), and a scoped holder of one.
#define CAPABILITY(x) KORVALE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KORVALE_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only while holding the lock; a pointer whose target is.
#define GUARDED_BY(x) KORVALE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KORVALE_THREAD_ANNOTATION(pt_guarded_by(x))
// A function the caller calls holding the locks, or not holding them.
#define REQUIRES(...) KORVALE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVALE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or gives back the locks (none named: the object itself).
#define ACQUIRE(...) KORVALE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVALE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVALE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The same for a lock that many readers may hold at once.
#define ACQUIRE_SHARED(...) KORVALE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KORVALE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KORVALE_THREAD_ANNOTATION(lock_returned(x))
// The body of a lock helper itself, which the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS KORVALE_THREAD_ANNOTATION(no_thread_safety_analysis)
