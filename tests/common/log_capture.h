// Captures every log line while alive (the callback replaces the outputs).
// Lines may come from any thread.
#ifndef TN_TESTS_COMMON_LOG_CAPTURE_H
#define TN_TESTS_COMMON_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace tnTest
{
    // Registers a static callback with the logger and stores each line it is handed in a vector,
    // which the query methods search or copy. One mutex guards the vector, so a test can query
    // while other threads log. The constructor changes the global debug flag and perhaps the
    // threshold, and the destructor puts both back.
    class LogCapture
    {
    public:
        // With debug_lines, DEBUG lines are captured too.
        explicit LogCapture(bool debug_lines = false)
        : m_DebugWas(tnLib::DebugEnabled()), m_ThresholdWas(tnLog::GetThreshold())
        {
            tnLib::SetDebugEnabled(true);
            if (debug_lines)
                tnLog::SetThreshold(tnLog::LOG_SEVERITY_DEBUG);
            // Set last, so the members exist and the settings hold before OnLine can run with this
            // pointer.
            tnLog::SetCallback(OnLine, this);
        }

        ~LogCapture()
        {
            // The callback goes first, while the mutex and the vector it uses still exist.
            tnLog::SetCallback(0, 0);
            tnLog::SetThreshold(m_ThresholdWas);
            tnLib::SetDebugEnabled(m_DebugWas);
        }

        std::vector<std::string> Lines() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Lines;
        }

        size_t Size() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Lines.size();
        }

        std::string Line(size_t i) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // An index past the end gives an empty string: with 2 lines held, Line(2) is "".
            return i < m_Lines.size() ? m_Lines[i] : std::string();
        }

        // Lines containing the text.
        size_t Count(const std::string& text) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            size_t n = 0;
            // A line adds 1 however often the text occurs in it.
            for (const std::string& line : m_Lines)
                n += line.find(text) != std::string::npos;
            return n;
        }

        // Takes no lock itself: Count locks the mutex, which is not recursive.
        bool Contains(const std::string& text) const { return Count(text) != 0; }

        // Lines that are exactly the text and their newline.
        size_t CountLine(const std::string& text) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Captured "ab\n" matches "ab" but not "a".
            const std::string line = text + "\n";
            size_t n = 0;
            for (const std::string& captured : m_Lines)
                n += captured == line;
            return n;
        }

        // Every line, in order, as one text.
        std::string All() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string all;
            for (const std::string& line : m_Lines)
                all += line;
            return all;
        }

        void Clear()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.clear();
        }

    private:
        static void OnLine(void* user_data, const char* line)
        {
            LogCapture* self = (LogCapture*)user_data;
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            // Stores a copy of the characters as a std::string.
            self->m_Lines.push_back(line);
        }

        mutable std::mutex       m_Mutex;
        std::vector<std::string> m_Lines;
        bool                     m_DebugWas;
        tnLog::Severity          m_ThresholdWas;

        // The logger holds this object's address, and a copy's destructor would remove the
        // callback early.
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;
    };
}

#endif
