// Bounded string functions.
#include "tlib/core/dstrings.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <tnsdk/tlib/assert.h>

// Bounded wrappers around the C string functions. Formatting reports a cut as -1, while copying
// and appending return the full length wanted, so their caller finds a cut by comparing the result
// with size. The tokenizer writes terminators into the caller's text and keeps its position in the
// caller's state pointer.
int tnFormatStringV(char* buffer, size_t size, const char* format, va_list args)
{
    if (buffer == 0 || format == 0 || size == 0)
        return -1;
    int n = vsnprintf(buffer, size, format, args);
    buffer[size - 1] = 0;
    // vsnprintf returns the length the whole output needs, so 8 characters into a size of 8 count
    // as cut: the terminator takes the last byte.
    if (n < 0 || (size_t)n >= size)
        return -1;
    return n;
}

int tnFormatString(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = tnFormatStringV(buffer, size, format, args);
    va_end(args);
    return n;
}

size_t tnStrCopy(char* dst, const char* src, size_t size)
{
    size_t length = strlen(src);
    if (size == 0)
        return length;
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    return length;
}

size_t tnStrAppend(char* dst, const char* src, size_t size)
{
    size_t src_length = strlen(src);
    size_t dst_length = strnlen(dst, size);
    // No terminator within size: dst stays untouched and the result, at least size, reads as cut.
    if (dst_length == size)
        return size + src_length;
    size_t room = size - dst_length - 1;
    size_t n = src_length < room ? src_length : room;
    memcpy(dst + dst_length, src, n);
    dst[dst_length + n] = 0;
    return dst_length + src_length;
}

char* tnStrTokenize(char* text, const char* delimiters, char** state)
{
    const char* delim = delimiters;
    char** lasts = state;
    TN_ASSERT(delim != NULL);
    TN_ASSERT(lasts != NULL);

    if (text == 0)
    {
        text = *lasts;
        if (text == 0)
            return 0;
    }

    // Runs of delimiters count as one: "a,,b" split at "," gives "a" and "b", with no empty token
    // between.
    text += strspn(text, delim);
    if (*text == 0)
    {
        *lasts = 0;
        return 0;
    }

    char* end = text + strcspn(text, delim);
    if (*end == 0)
    {
        *lasts = 0;
    }
    else
    {
        *end = 0;
        *lasts = end + 1;
    }
    return text;
}

int tnStrCompareNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b);
}
