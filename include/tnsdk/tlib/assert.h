// Assertions that are always compiled in: a failure prints the expression,
// an optional message and the source position, then stops the process.
#ifndef TNSDK_TLIB_ASSERT_H
#define TNSDK_TLIB_ASSERT_H

#if defined(__GNUC__)
#define TN_EXPORT __attribute__((visibility("default")))
#define TN_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define TN_EXPORT
#define TN_LIKELY(x) (x)
#endif

#ifdef __cplusplus
extern "C" {
#endif
TN_EXPORT void tnAssertFailed(const char* expression, const char* message, const char* file, int line) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

#define TN_ASSERT(x) \
    do { if (!TN_LIKELY(x)) tnAssertFailed(#x, 0, __FILE__, __LINE__); } while (0)
#define TN_ASSERT_MSG(x, msg) \
    do { if (!TN_LIKELY(x)) tnAssertFailed(#x, msg, __FILE__, __LINE__); } while (0)

#endif
