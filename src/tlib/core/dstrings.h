// Bounded string functions that behave the same on every platform.
#ifndef TN_TLIB_CORE_DSTRINGS_H
#define TN_TLIB_CORE_DSTRINGS_H

#include <stddef.h>
#include <stdarg.h>

// printf into buffer, always terminated when size > 0. Returns the length
// written, or -1 on bad arguments or when the output was cut.
int tnFormatString(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int tnFormatStringV(char* buffer, size_t size, const char* format, va_list args);

// Copies at most size - 1 characters; returns strlen(src) (>= size: cut).
size_t tnStrCopy(char* dst, const char* src, size_t size);
// Appends src; returns length(dst) + strlen(src) (>= size: cut).
size_t tnStrAppend(char* dst, const char* src, size_t size);
// Re-entrant tokenizer over 'text' (null to continue from *state).
char* tnStrTokenize(char* text, const char* delimiters, char** state);
int tnStrCompareNoCase(const char* a, const char* b);

#endif
