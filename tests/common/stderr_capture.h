// Redirects stderr into a temporary file (or nowhere) for the scope's life.
#ifndef TN_TESTS_COMMON_STDERR_CAPTURE_H
#define TN_TESTS_COMMON_STDERR_CAPTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace tnTest
{
    // Points file descriptor 2 at another file and keeps a duplicate of the old one to switch back
    // to. Because the descriptor itself is swapped, output that bypasses stdio is caught too. Text
    // ends the capture before it reads the file, and the destructor deletes the file.
    inline std::string ReadWholeFile(const char* path)
    {
        std::string text;
        FILE* f = fopen(path, "rb");
        if (!f)
            return text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, n);
        fclose(f);
        return text;
    }

    class StderrCapture
    {
    public:
        // With keep false the output is dropped and Text() is empty.
        explicit StderrCapture(bool keep = true)
        {
            // A writable array, since mkstemp replaces the X characters with the name it chose.
            char path[] = "/tmp/tn_stderr_XXXXXX";
            m_Fd = keep ? mkstemp(path) : open("/dev/null", O_WRONLY);
            m_Path = keep ? path : "";
            // Text buffered before the capture must still reach the old stderr.
            fflush(stderr);
            m_Saved = dup(2);
            dup2(m_Fd, 2);
        }

        ~StderrCapture()
        {
            Restore();
            close(m_Fd);
            if (!m_Path.empty())
                unlink(m_Path.c_str());
        }

        void Restore()
        {
            // -1 marks stderr as restored, so the destructor can call this again after Text.
            if (m_Saved >= 0)
            {
                fflush(stderr);
                dup2(m_Saved, 2);
                close(m_Saved);
                m_Saved = -1;
            }
        }

        // Everything written so far; stderr is restored first.
        std::string Text()
        {
            Restore();
            return m_Path.empty() ? std::string() : ReadWholeFile(m_Path.c_str());
        }

    private:
        int         m_Fd;
        int         m_Saved;
        std::string m_Path;

        StderrCapture(const StderrCapture&) = delete;
        StderrCapture& operator=(const StderrCapture&) = delete;
    };
}

#endif
