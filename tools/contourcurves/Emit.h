// Writing generated tables as C++ source.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace contourgen
{
// A float as a C++ literal that reads back bit-exactly (hexadecimal floating-point).
inline std::string floatLiteral (float v)
{
    if (v == 0.0f)
        return "0.0f";
    char buf[48];
    std::snprintf (buf, sizeof (buf), "%af", double (v));
    return buf;
}

inline void writeFloatArray (std::FILE* out, const std::vector<float>& values, int perLine = 8)
{
    for (size_t i = 0; i < values.size(); ++i)
    {
        std::fputs (floatLiteral (values[i]).c_str(), out);
        std::fputc (',', out);
        if ((i + 1) % size_t (perLine) == 0 || i + 1 == values.size())
            std::fputc ('\n', out);
    }
}

// Writes to a temporary name and renames, so an interrupted run never leaves a half-written source that
// the build would take as up to date.
class OutputFile
{
public:
    explicit OutputFile (std::string path) : finalPath (std::move (path)), tempPath (finalPath + ".tmp")
    {
        file = std::fopen (tempPath.c_str(), "w");
    }
    ~OutputFile()
    {
        if (file != nullptr)
            std::fclose (file);
    }
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    std::FILE* get() const { return file; }
    bool ok() const { return file != nullptr; }

    bool commit()
    {
        if (file == nullptr)
            return false;
        const bool written = std::ferror (file) == 0;
        const bool closed = std::fclose (file) == 0;
        file = nullptr;
        return written && closed && std::rename (tempPath.c_str(), finalPath.c_str()) == 0;
    }

private:
    std::string finalPath, tempPath;
    std::FILE* file = nullptr;
};
} // namespace contourgen
