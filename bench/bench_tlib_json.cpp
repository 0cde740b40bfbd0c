// JSON parse throughput on a flat array of numbers and on a document of
// nested objects, about 10 MB each. The same-work anchor is the reference
// parser's fastest way to that result: its SAX reader parsing a copy of the
// text in place (strings unescaped where they lie, numbers kept as text),
// with a handler writing one 16-byte token per value or key (type, offset,
// length, child count) into an array sized beforehand. Beside it, the same
// reader with a handler that copies every text into a side buffer and grows
// its token vector, and the reference building its DOM with every number
// converted.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include "tlib/codec/json.h"

namespace
{
    // Both generators append while the text is shorter than this, so each document ends past it by
    // no more than its last entry and the closing text.
    const size_t TARGET_SIZE = 10 * 1024 * 1024;

    // A linear congruential generator with a fixed seed, so each run builds the same documents.
    // The state wraps modulo 2^32. Multiplier and increment are both odd, so the lowest state bit
    // merely alternates; Next shifts out the low 8 bits for that reason and returns values below
    // 2^24.
    struct Lcg
    {
        uint32_t m_State = 12345;
        uint32_t Next() { m_State = m_State * 1664525u + 1013904223u; return m_State >> 8; }
    };

    // Built on the first call and kept in the static string, so later callers share one text.
    const std::string& NumberArray()
    {
        static std::string text;
        if (text.empty())
        {
            Lcg rng;
            text.reserve(TARGET_SIZE + 64);
            text += "[";
            char number[64];
            while (text.size() < TARGET_SIZE)
            {
                uint32_t r = rng.Next();
                // The remainder picks the notation. 1002 gives the integer "1002", 1024 gives
                // "1.000000" and 1001 gives "1.50150e+00". As r stays below 2^24, the cast to
                // int32_t cannot make it negative.
                switch (r % 3)
                {
                    case 0: snprintf(number, sizeof(number), "%u", r % 100000); break;
                    case 1: snprintf(number, sizeof(number), "%.6f", (double)(int32_t)r / 1024.0); break;
                    default: snprintf(number, sizeof(number), "%.5e", (double)r * 1.5e-3); break;
                }
                // A size of 1 means only the bracket is there, and JSON allows no comma before the
                // first element.
                if (text.size() > 1)
                    text += ",";
                text += number;
            }
            text += "]";
        }
        return text;
    }

    // Also built once and kept. The doubled backslashes leave JSON escapes in the text, so the
    // parsers have unescaping to do. Nesting is deepest at "flags", the seventh open container
    // counted from the root.
    const std::string& NestedObjects()
    {
        static std::string text;
        if (text.empty())
        {
            Lcg rng;
            text.reserve(TARGET_SIZE + 1024);
            text += "{\"items\":[";
            char item[512];
            for (uint32_t i = 0; text.size() < TARGET_SIZE; ++i)
            {
                uint32_t r = rng.Next();
                // An item takes roughly 300 characters, so the buffer holds it untruncated. With r
                // = 10 the tag is "g3" and the position is 1.429, -3.333, 2.500.
                snprintf(item, sizeof(item),
                    "%s{\"id\":%u,\"name\":\"item \\u00e9 %u\",\"tags\":[\"alpha\",\"beta\",\"g%u\"],"
                    "\"transform\":{\"position\":{\"x\":%.3f,\"y\":%.3f,\"z\":%.3f},"
                    "\"scale\":{\"x\":1.0,\"y\":1.0,\"z\":1.0},\"children\":[{\"ref\":%u,\"flags\":{\"visible\":true,\"static\":false}}]},"
                    "\"note\":\"line\\nbreak \\\"quoted\\\"\",\"owner\":null}",
                    i ? "," : "", i, r % 1000, r % 7,
                    (double)(r % 10000) / 7.0, -(double)(r % 5000) / 3.0, (double)(r % 300) * 0.25, r % 4096);
                text += item;
            }
            text += "],\"count\":1}";
        }
        return text;
    }

    // Parsing and freeing both fall inside the timed loop, so the cost of giving the nodes back is
    // part of the result.
    void ParseTn(benchmark::State& state, const std::string& text)
    {
        for (auto _ : state)
        {
            tnJson::Document doc;
            tnJson::Result r = tnJson::Parse(text.data(), (uint32_t)text.size(), &doc);
            // A document without nodes counts as a failure too. SkipWithError does not leave the
            // loop body, so Free still runs.
            if (r != tnJson::RESULT_OK || doc.m_NodeCount == 0)
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(doc.m_Nodes);
            tnJson::Free(&doc);
        }
        // Widened before multiplying: 1000 iterations over 10 MiB already exceed 32 bits.
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    }

    // Parses without changing the source, so the same text serves each iteration. The document is
    // destroyed at the end of the loop body, which puts its teardown in the measured time.
    void ParseReference(benchmark::State& state, const std::string& text)
    {
        for (auto _ : state)
        {
            rapidjson::Document doc;
            doc.Parse(text.data(), text.size());
            if (doc.HasParseError())
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(&doc);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    }

    // The same tokens built by copying: the unescaped text of strings, keys
    // and numbers appended to one buffer, the tokens in a growing vector.
    struct TokenStore : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TokenStore>
    {
        struct Token
        {
            // 0 for null, booleans and numbers, 1 for an object, 2 for an array, 3 for strings and
            // keys.
            uint32_t m_Type;
            // Offset into m_Text, not into the source; 0 for containers, as is their length.
            uint32_t m_Start;
            uint32_t m_Length;
            uint32_t m_Size;
        };
        std::vector<Token>    m_Tokens;
        // Token indices of the containers still open, innermost last. Indices stay valid when
        // m_Tokens reallocates, where pointers would not.
        std::vector<uint32_t> m_Open;
        std::string           m_Text;

        explicit TokenStore(size_t text_size)
        {
            // A starting guess that dense input outgrows: 800 bytes of text get room for 100
            // tokens. The text buffer does not grow, since unescaped text is never longer than its
            // source.
            m_Tokens.reserve(text_size / 8);
            m_Text.reserve(text_size);
        }
        bool Add(uint32_t type, const char* text, rapidjson::SizeType length)
        {
            // The token must be pushed before the append, while the buffer's size is still the
            // offset where this text will start.
            m_Tokens.push_back({ type, (uint32_t)m_Text.size(), length, 0 });
            m_Text.append(text, length);
            return true;
        }
        bool Open(uint32_t type)
        {
            // Taken before the push, so it is the index of the token added next.
            m_Open.push_back((uint32_t)m_Tokens.size());
            m_Tokens.push_back({ type, 0, 0, 0 });
            return true;
        }
        // The child count is known only when the container ends, so it is written back into the
        // token that Open left with 0.
        bool Close(rapidjson::SizeType children)
        {
            m_Tokens[m_Open.back()].m_Size = children;
            m_Open.pop_back();
            return true;
        }
        bool Null() { return Add(0, "null", 4); }
        bool Bool(bool b) { return b ? Add(0, "true", 4) : Add(0, "false", 5); }
        bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Add(0, text, length); }
        bool String(const char* text, rapidjson::SizeType length, bool) { return Add(3, text, length); }
        bool Key(const char* text, rapidjson::SizeType length, bool) { return Add(3, text, length); }
        bool StartObject() { return Open(1); }
        // Key and value each have a token, so {"a":1,"b":2} has 2 members and 4 children.
        bool EndObject(rapidjson::SizeType members) { return Close(members * 2); }
        bool StartArray() { return Open(2); }
        bool EndArray(rapidjson::SizeType elements) { return Close(elements); }
    };

    // Tokens of the text parsed in place: strings, keys and numbers are
    // offsets into the parsed copy, and containers span their brackets.
    struct InsituTokens : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, InsituTokens>
    {
        struct Token
        {
            uint32_t m_Type;
            uint32_t m_Start;
            uint32_t m_Length;
            uint32_t m_Size;
        };
        Token*                         m_Tokens;
        uint32_t                       m_Count;
        // Token indices of the open containers; the first m_Depth entries are in use.
        uint32_t                       m_Open[tnJson::MAX_DEPTH + 1];
        uint32_t                       m_Depth;
        const char*                    m_Base;
        // Must be the very stream the reader consumes, because Here takes positions from it.
        rapidjson::InsituStringStream* m_Stream;

        // Offset just past the last character consumed. The reader reports a literal or bracket
        // after consuming it, so callers subtract its length: in "[null]" Null sees 5 and starts
        // its token at 1.
        uint32_t Here() const { return (uint32_t)m_Stream->Tell(); }
        // Does no bounds check; the caller's array must have room for the whole document.
        bool Add(uint32_t type, uint32_t start, uint32_t length)
        {
            m_Tokens[m_Count++] = { type, start, length, 0 };
            return true;
        }
        bool Text(uint32_t type, const char* text, rapidjson::SizeType length)
        {
            return Add(type, (uint32_t)(text - m_Base), length);
        }
        bool Open(uint32_t type)
        {
            // Returning false makes the reader stop with an error, which keeps m_Open within its
            // bounds.
            if (m_Depth == tnJson::MAX_DEPTH)
                return false;
            m_Open[m_Depth++] = m_Count;
            return Add(type, Here() - 1, 0);
        }
        bool Close(rapidjson::SizeType children)
        {
            Token& t = m_Tokens[m_Open[--m_Depth]];
            // Counts both brackets: for "[null]" the array starts at 0 and Here is 6, so the
            // length is 6.
            t.m_Length = Here() - t.m_Start;
            t.m_Size = children;
            return true;
        }
        bool Null() { return Add(0, Here() - 4, 4); }
        bool Bool(bool b) { return b ? Add(0, Here() - 4, 4) : Add(0, Here() - 5, 5); }
        bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Text(0, text, length); }
        bool String(const char* text, rapidjson::SizeType length, bool) { return Text(3, text, length); }
        bool Key(const char* text, rapidjson::SizeType length, bool) { return Text(3, text, length); }
        bool StartObject() { return Open(1); }
        bool EndObject(rapidjson::SizeType members) { return Close(members * 2); }
        bool StartArray() { return Open(2); }
        bool EndArray(rapidjson::SizeType elements) { return Close(elements); }
    };

    // Parsing in place overwrites the text, so each iteration needs a fresh copy, and the
    // allocations, the copying and the freeing are all timed.
    void ParseReferenceInsitu(benchmark::State& state, const std::string& text)
    {
        for (auto _ : state)
        {
            // Each parse owns its text and tokens, as a parsed document
            // does. The tokens get room for one per two bytes, the most any
            // text can hold: pages the parse never reaches are never touched.
            char* copy = (char*)malloc(text.size() + 1);
            // The extra byte is the terminating zero, which the stream reads as the end of input.
            memcpy(copy, text.data(), text.size() + 1);
            InsituTokens::Token* tokens = (InsituTokens::Token*)malloc((text.size() / 2 + 2) * sizeof(InsituTokens::Token));
            rapidjson::InsituStringStream stream(copy);
            InsituTokens handler;
            // The handler has no initialisers, so these five fields must be set before Parse.
            // m_Open needs none: Open writes an entry before Close reads it.
            handler.m_Tokens = tokens;
            handler.m_Count = 0;
            handler.m_Depth = 0;
            handler.m_Base = copy;
            handler.m_Stream = &stream;
            rapidjson::Reader reader;
            // Without the numbers-as-strings flag, numbers would go to the base handler's typed
            // callbacks, which accept them without adding a token.
            if (reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler).IsError() ||
                handler.m_Count == 0)
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(handler.m_Tokens);
            benchmark::DoNotOptimize(copy);
            free(tokens);
            free(copy);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    }

    // The source is left alone here, so no copy of it is made. Unescaped strings are passed from
    // the reader's own temporary storage, which is why the store must copy them during the
    // callback.
    void ParseReferenceTokens(benchmark::State& state, const std::string& text)
    {
        for (auto _ : state)
        {
            TokenStore store(text.size());
            rapidjson::Reader reader;
            rapidjson::StringStream stream(text.c_str());
            if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, store).IsError() || store.m_Tokens.empty())
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(store.m_Tokens.data());
        }
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    }

    // The text is an argument, so it is generated before the parse function enters its timed loop.
    void BM_JsonParse_NumberArray(benchmark::State& state) { ParseTn(state, NumberArray()); }
    void BM_RapidJsonInsituTokens_NumberArray(benchmark::State& state) { ParseReferenceInsitu(state, NumberArray()); }
    void BM_RapidJsonCopiedTokens_NumberArray(benchmark::State& state) { ParseReferenceTokens(state, NumberArray()); }
    void BM_RapidJsonDom_NumberArray(benchmark::State& state) { ParseReference(state, NumberArray()); }
    void BM_JsonParse_NestedObjects(benchmark::State& state) { ParseTn(state, NestedObjects()); }
    void BM_RapidJsonInsituTokens_NestedObjects(benchmark::State& state) { ParseReferenceInsitu(state, NestedObjects()); }
    void BM_RapidJsonCopiedTokens_NestedObjects(benchmark::State& state) { ParseReferenceTokens(state, NestedObjects()); }
    void BM_RapidJsonDom_NestedObjects(benchmark::State& state) { ParseReference(state, NestedObjects()); }
}

// The four parsers of each group read the same cached text, so their times compare directly.
BENCHMARK(BM_JsonParse_NumberArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonInsituTokens_NumberArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonCopiedTokens_NumberArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom_NumberArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse_NestedObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonInsituTokens_NestedObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonCopiedTokens_NestedObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom_NestedObjects)->Unit(benchmark::kMillisecond);
