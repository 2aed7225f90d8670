// Assembles the shader data set: one JSON object {"shaders": {...}} whose
// values are GLSL texts read from files.
//
// Usage: qel_shadergen <output.json> <shader folder> (<key>=<file>)...
// A key ending in "[]" appends the text to an array of that name; keys keep
// the order of their first appearance.
//
// Each file may include others from the same folder with a line
// #include "name.glsl"; comments and blank lines are dropped from the output.
// The texts are written in GLSL 1.10 style and converted at run time by
// plain text replacement of "attribute", "varying", "texture2D" and
// "gl_FragColor"; an identifier that merely contains one of those words would
// be corrupted by it, so such an identifier (and a "#version" line, which the
// conversion adds itself) fails the build.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct Entry
{
    std::string key;
    bool isArray = false;
    std::vector<std::string> texts;
};

bool readFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        return false;

    text.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}

std::string trimRight (const std::string& s)
{
    auto end = s.find_last_not_of (" \t\r");
    return end == std::string::npos ? std::string() : s.substr (0, end + 1);
}

// Drops "//" comments (the texts use no block comments) and trailing blanks.
std::string withoutComment (const std::string& line)
{
    const auto comment = line.find ("//");
    return trimRight (comment == std::string::npos ? line : line.substr (0, comment));
}

bool expand (const std::string& folder, const std::string& name, std::set<std::string>& open, std::string& out,
             std::string& error)
{
    if (open.count (name) != 0)
    {
        error = name + " includes itself";
        return false;
    }

    std::string text;

    if (! readFile (folder + "/" + name, text))
    {
        error = "cannot read " + folder + "/" + name;
        return false;
    }

    open.insert (name);
    std::istringstream lines (text);
    std::string line;
    int lineNumber = 0;

    while (std::getline (lines, line))
    {
        ++lineNumber;
        const auto code = withoutComment (line);
        const auto first = code.find_first_not_of (" \t");

        if (first == std::string::npos)
            continue;

        if (code.compare (first, 8, "#include") == 0)
        {
            const auto open1 = code.find ('"', first);
            const auto close1 = open1 == std::string::npos ? open1 : code.find ('"', open1 + 1);

            if (close1 == std::string::npos)
            {
                error = name + ":" + std::to_string (lineNumber) + ": malformed #include";
                return false;
            }

            if (! expand (folder, code.substr (open1 + 1, close1 - open1 - 1), open, out, error))
                return false;

            continue;
        }

        if (code.compare (first, 8, "#version") == 0)
        {
            error = name + ":" + std::to_string (lineNumber) + ": no #version line (the conversion adds one)";
            return false;
        }

        out += code;
        out += '\n';
    }

    open.erase (name);
    return true;
}

// An identifier that the run-time conversion would rewrite inside, or empty.
std::string findCorruptibleIdentifier (const std::string& text)
{
    static const char* const words[] = { "attribute", "varying", "texture2D", "gl_FragColor" };

    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = (unsigned char) text[i];

        if (std::isalpha (c) || c == '_')
        {
            std::size_t j = i;

            while (j < text.size() && (std::isalnum ((unsigned char) text[j]) || text[j] == '_'))
                ++j;

            const auto identifier = text.substr (i, j - i);

            for (const char* word : words)
                if (identifier != word && identifier.find (word) != std::string::npos)
                    return identifier;

            i = j;
        }
        else if (std::isdigit (c))
        {
            while (i < text.size() && (std::isalnum ((unsigned char) text[i]) || text[i] == '_' || text[i] == '.'))
                ++i;
        }
        else
        {
            ++i;
        }
    }

    return {};
}

std::string jsonString (const std::string& s)
{
    std::string out = "\"";

    for (const char c : s)
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    char buffer[8];
                    std::snprintf (buffer, sizeof buffer, "\\u%04x", (unsigned) (unsigned char) c);
                    out += buffer;
                }
                else
                {
                    out += c;
                }
        }
    }

    return out + "\"";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: qel_shadergen <output.json> <shader folder> (<key>=<file>)...\n";
        return 2;
    }

    const std::string outputPath = argv[1];
    const std::string folder = argv[2];
    std::vector<Entry> entries;

    for (int i = 3; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const auto equals = argument.find ('=');

        if (equals == std::string::npos || equals == 0)
        {
            std::cerr << "qel_shadergen: expected <key>=<file>, got \"" << argument << "\"\n";
            return 2;
        }

        auto key = argument.substr (0, equals);
        const auto file = argument.substr (equals + 1);
        const bool isArray = key.size() > 2 && key.compare (key.size() - 2, 2, "[]") == 0;

        if (isArray)
            key.resize (key.size() - 2);

        std::string text, error;
        std::set<std::string> open;

        if (! expand (folder, file, open, text, error))
        {
            std::cerr << "qel_shadergen: " << error << "\n";
            return 1;
        }

        if (const auto bad = findCorruptibleIdentifier (text); ! bad.empty())
        {
            std::cerr << "qel_shadergen: " << file << ": the identifier \"" << bad
                      << "\" would be corrupted by the GLSL 1.50 conversion; rename it\n";
            return 1;
        }

        auto found = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.key == key; });

        if (found == entries.end())
        {
            entries.push_back ({ key, isArray, {} });
            found = entries.end() - 1;
        }
        else if (found->isArray != isArray || ! isArray)
        {
            std::cerr << "qel_shadergen: key \"" << key << "\" given twice\n";
            return 2;
        }

        found->texts.push_back (text);
    }

    // The layout of the other JSON resources: CRLF line ends, four-space indent, no final line end.
    const std::string eol = "\r\n";
    std::string json = "{" + eol + "    \"shaders\": {";

    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        json += (i == 0 ? "" : ",") + eol + "        " + jsonString (entry.key) + ": ";

        if (entry.isArray)
        {
            json += "[";
            for (std::size_t t = 0; t < entry.texts.size(); ++t)
                json += (t == 0 ? "" : ",") + eol + "            " + jsonString (entry.texts[t]);
            json += eol + "        ]";
        }
        else
        {
            json += jsonString (entry.texts.front());
        }
    }

    json += eol + "    }" + eol + "}";

    std::ofstream out (outputPath, std::ios::binary | std::ios::trunc);
    out << json;
    out.close();

    if (! out)
    {
        std::cerr << "qel_shadergen: cannot write " << outputPath << "\n";
        return 1;
    }

    return 0;
}
