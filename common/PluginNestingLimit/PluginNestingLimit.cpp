#include "PluginNestingLimit/PluginNestingLimit.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace PluginNestingLimit
{
namespace
{
using Byte = unsigned char;

// "VC2!" read as a little-endian number: the magic of JUCE's binary XML container.
constexpr juce::uint32 stateBlobMagic = 0x21324356;

juce::String tooDeep()
{
    return "nested deeper than " + juce::String (maximumDepth) + " levels";
}

int lineAt (const Byte* text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset; ++i)
        line += text[i] == '\n' ? 1 : 0;
    return line;
}

// The length of the UTF-8 sequence a lead byte begins; 0 for a byte that begins none.
size_t sequenceLength (Byte lead) noexcept
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xc0)
        return 0; // a continuation byte
    if (lead < 0xe0)
        return 2;
    if (lead < 0xf0)
        return 3;
    return lead < 0xf8 ? 4 : 0;
}

// Where a UTF-8 text first breaks the encoding: a stray continuation byte, a lead byte without
// all its continuation bytes, or a byte no UTF-8 text holds. `end` when it is whole.
size_t firstBrokenUtf8 (const Byte* text, size_t end)
{
    for (size_t i = 0; i < end;)
    {
        // Runs of ASCII, the bulk of every state, eight bytes at a time.
        for (juce::uint64 word; i + 8 <= end && (std::memcpy (&word, text + i, 8), (word & 0x8080808080808080ull) == 0);)
            i += 8;
        if (i == end)
            break;
        const size_t length = sequenceLength (text[i]);
        if (length == 0 || i + length > end)
            return i;
        for (size_t k = 1; k < length; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return i;
        i += length;
    }
    return end;
}

// The text inside JUCE's binary XML container, exactly as far as its reader takes it: the
// declared length, cut to the bytes that are there. Null when the bytes are no such container.
std::pair<const char*, size_t> stateBlobText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateBlobMagic)
        return { nullptr, 0 };
    const auto length = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (length <= 0)
        return { nullptr, 0 };
    const auto* text = static_cast<const char*> (data) + 8;
    auto size = (size_t) std::min (sizeInBytes - 8, length);
    // XML may begin with a byte-order mark, which other tools write before UTF-8 text; JUCE's reader
    // would take it for text before the root element.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    return { text, size };
}

// The XML scan. Bytes past the end read as zero, as JUCE's reader sees its text's terminator.
class XmlScanner
{
public:
    XmlScanner (const Byte* textIn, size_t endIn) : text (textIn), end (endIn) {}

    Scan run()
    {
        if (const auto broken = firstBrokenUtf8 (text, end); broken != end)
            return malformed (broken, "a byte sequence that is not UTF-8");

        for (;;)
        {
            const Byte c = at (pos);
            if (c == 0)
                return depth == 0 ? finish() : malformed (pos, "the text ends inside an element");
            if (c == '<')
            {
                if (auto scanned = markup(); scanned.refused())
                    return scanned;
                if (complete)
                    return finish();
            }
            else if (depth == 0)
            {
                // Before the root element only white space, comments and processing instructions.
                if (! isSpace (c))
                    return malformed (pos, "text before the root element");
                ++pos;
            }
            else if (c == '&')
            {
                if (! entity())
                    return malformed (pos, "an entity other than &amp; &lt; &gt; &quot; &apos; or a character number");
            }
            else
            {
                pos = findEither (pos, '<', '&');
            }
        }
    }

    // JUCE's identifier characters below 128; a name holding any other byte is refused, since
    // whether the reader counts it to the name depends on the locale.
    static bool isNameByte (Byte c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'
               || c == '.';
    }

private:
    const Byte* text;
    size_t end;
    size_t pos = 0;
    int depth = 0;
    int deepest = 0;
    bool complete = false; // the root element has ended: the reader reads no further

    Byte at (size_t i) const noexcept { return i < end ? text[i] : 0; }

    static bool isSpace (Byte c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool startsWith (size_t i, const char* literal) const noexcept
    {
        for (; *literal != 0; ++i, ++literal)
            if (at (i) != (Byte) *literal)
                return false;
        return true;
    }

    // The first index at or after `from` that holds a or b, or the end.
    size_t findEither (size_t from, Byte a, Byte b) const noexcept
    {
        const auto* start = text + from;
        const size_t length = end - from;
        const auto* foundA = static_cast<const Byte*> (std::memchr (start, a, length));
        const size_t limit = foundA != nullptr ? (size_t) (foundA - start) : length;
        const auto* foundB = static_cast<const Byte*> (std::memchr (start, b, limit));
        return from + (foundB != nullptr ? (size_t) (foundB - start) : limit);
    }

    // The first index at or after `from` where the literal begins, or npos.
    size_t find (size_t from, const char* literal) const noexcept
    {
        const size_t length = std::strlen (literal);
        for (size_t i = from; i + length <= end; ++i)
            if (std::memcmp (text + i, literal, length) == 0)
                return i;
        return std::string::npos;
    }

    Scan malformed (size_t where, const char* what) const
    {
        return { deepest, "not well-formed XML at line " + juce::String (lineAt (text, std::min (where, end))) + ": " + what };
    }

    Scan finish() const { return { deepest, {} }; }

    void skipSpaces() noexcept
    {
        while (isSpace (at (pos)))
            ++pos;
    }

    bool skipName() noexcept
    {
        const size_t start = pos;
        while (isNameByte (at (pos)))
            ++pos;
        return pos > start;
    }

    // Markup at pos ('<'): a comment, processing instruction, CDATA section, end tag or start tag.
    Scan markup()
    {
        const auto skipTo = [this] (size_t from, const char* terminator, const char* unterminated) -> Scan {
            const auto found = find (from, terminator);
            if (found == std::string::npos)
                return malformed (pos, unterminated);
            pos = found + std::strlen (terminator);
            return finish();
        };

        if (startsWith (pos, "<!--"))
            return skipTo (pos + 4, "-->", "a comment that does not end");
        // Inside an element JUCE's reader takes text after a processing instruction back to the
        // instruction and never gets past it.
        if (startsWith (pos, "<?"))
            return depth > 0 ? malformed (pos, "a processing instruction inside an element")
                             : skipTo (pos + 2, "?>", "a processing instruction that does not end");
        if (startsWith (pos, "<![CDATA["))
            return depth == 0 ? malformed (pos, "a CDATA section outside the root element")
                              : skipTo (pos + 9, "]]>", "a CDATA section that does not end");
        if (at (pos + 1) == '!')
            return malformed (pos, "a document type or other declaration");
        if (at (pos + 1) == '/')
            return endTag();
        return startTag();
    }

    Scan endTag()
    {
        const size_t start = pos;
        pos += 2;
        if (depth == 0)
            return malformed (start, "an end tag without its start tag");
        if (! skipName())
            return malformed (start, "an end tag without a name");
        skipSpaces();
        if (at (pos) != '>')
            return malformed (start, "an end tag that does not end with '>'");
        ++pos;
        complete = --depth == 0;
        return finish();
    }

    Scan startTag()
    {
        const size_t start = pos++;
        if (! skipName())
            return malformed (start, "a '<' that no element name follows");
        if (at (pos) >= 0x80)
            return malformed (start, "an element name that is not ASCII");

        // The element's level, whether or not it holds children.
        const int level = depth + 1;
        if (level > maximumDepth)
            return { level, tooDeep() };
        deepest = std::max (deepest, level);

        for (;;)
        {
            skipSpaces();
            const Byte c = at (pos);
            if (c == '/' && at (pos + 1) == '>')
            {
                pos += 2;
                complete = depth == 0;
                return finish();
            }
            if (c == '>')
            {
                ++pos;
                depth = level;
                return finish();
            }
            if (! isNameByte (c))
                return malformed (pos, c == 0 ? "the text ends inside a tag" : "a character that does not belong in a tag");
            if (auto refusal = attribute(); refusal.refused())
                return refusal;
        }
    }

    Scan attribute()
    {
        skipName();
        if (at (pos) >= 0x80)
            return malformed (pos, "an attribute name that is not ASCII");
        skipSpaces();
        if (at (pos) != '=')
            return malformed (pos, "an attribute without '='");
        ++pos;
        skipSpaces();
        const Byte quote = at (pos);
        if (quote != '"' && quote != '\'')
            return malformed (pos, "an attribute value without quotes");
        const size_t start = pos++;

        for (;;)
        {
            pos = findEither (pos, quote, '&');
            const Byte c = at (pos);
            if (c == quote)
            {
                ++pos;
                return finish();
            }
            if (c == 0)
                return malformed (start, "an attribute value that does not end");
            if (! entity())
                return malformed (pos, "an entity other than &amp; &lt; &gt; &quot; &apos; or a character number");
        }
    }

    // The references JUCE's reader turns into one character; it reads the five names in any case,
    // up to 12 decimal or 8 hexadecimal digits.
    bool entity() noexcept
    {
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const size_t length = std::strlen (name);
            size_t i = 0;
            while (i < length && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) at (pos + 1 + i)) == (juce::juce_wchar) name[i])
                ++i;
            if (i == length)
            {
                pos += 1 + length;
                return true;
            }
        }

        if (at (pos + 1) != '#')
            return false;
        const bool hex = at (pos + 2) == 'x' || at (pos + 2) == 'X';
        size_t i = pos + (hex ? 3 : 2);
        const size_t first = i;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (at (i)) >= 0 : (at (i) >= '0' && at (i) <= '9'))
            ++i;
        const size_t digits = i - first;
        if (digits == 0 || digits > (hex ? 8u : 12u) || at (i) != ';')
            return false;
        pos = i + 1;
        return true;
    }
};

// The JSON scan, over the text JUCE's reader walks (it ends at the first zero byte).
Scan scanJsonText (const Byte* text)
{
    // Every control character counts as white space here: where the reader takes one for text
    // instead, it stops there, and the scan only reads on further than the reader does.
    const auto isSpace = [] (Byte c) { return c != 0 && c <= ' '; };
    const auto refuse = [text] (const Byte* where, const char* what) {
        return Scan { 0, "not JSON at line " + juce::String (lineAt (text, (size_t) (where - text))) + ": " + what };
    };

    const Byte* p = text;
    while (isSpace (*p))
        ++p;
    if (*p >= 0x80)
        return refuse (p, "a character outside a string that is not ASCII");
    // The reader takes only an object or an array at the top and reports anything else itself.
    if (*p != '[' && *p != '{')
        return {};

    int depth = 0, deepest = 0;
    for (;;)
    {
        const Byte c = *p;
        if (c == 0)
            return { deepest, {} };

        if (c == '"' || c == '\'')
        {
            // A backslash takes the next character with it, whatever it is; the reader checks
            // what may follow, and stops where the scan would differ.
            for (++p; *p != c && *p != 0; ++p)
                if (*p == '\\' && *++p == 0)
                    break;
            if (*p == 0)
                return { deepest, {} };
            ++p;
            continue;
        }

        if (c == '[' || c == '{')
        {
            if (++depth > maximumDepth)
                return { depth, tooDeep() };
            deepest = std::max (deepest, depth);
        }
        else if (c == ']' || c == '}')
        {
            // The reader stops after the top-level value; a closing bracket it does not expect
            // stops it sooner, and then the scan only counts more than the reader descends.
            if (--depth == 0)
                return { deepest, {} };
        }
        else if (c == '-')
        {
            // The reader takes the character after a '-' (and white space) as a digit, whatever
            // it is: a quote there would start no string for the reader but one for the scan.
            const Byte* next = p + 1;
            while (isSpace (*next))
                ++next;
            if (*next < '0' || *next > '9')
                return refuse (p, "a '-' that no digit follows");
        }
        else if (c >= 0x80)
        {
            return refuse (p, "a character outside a string that is not ASCII");
        }
        ++p;
    }
}

// "L:C: error: message" from JUCE's JSON reader as "not JSON at line L, column C: message".
juce::String describeJsonError (const juce::String& error)
{
    const auto line = error.upToFirstOccurrenceOf (":", false, false);
    const auto rest = error.fromFirstOccurrenceOf (":", false, false);
    const auto column = rest.upToFirstOccurrenceOf (":", false, false);
    const auto message = rest.fromFirstOccurrenceOf (": error: ", false, false);
    if (! line.containsOnly ("0123456789") || line.isEmpty() || ! column.containsOnly ("0123456789") || message.isEmpty())
        return "not JSON: " + error;
    return "not JSON at line " + line + ", column " + column + ": " + message;
}
} // namespace

Scan scanXml (const char* utf8, size_t size)
{
    if (utf8 == nullptr)
        return {};
    const auto* bytes = reinterpret_cast<const Byte*> (utf8);
    const auto* zero = static_cast<const Byte*> (std::memchr (bytes, 0, size));
    return XmlScanner (bytes, zero != nullptr ? (size_t) (zero - bytes) : size).run();
}

Scan scanXml (const juce::String& text)
{
    // The bytes as they are: counting them as characters would stop at a damaged sequence.
    const auto* bytes = text.toRawUTF8();
    return scanXml (bytes, std::strlen (bytes));
}

Scan scanJson (const juce::String& text)
{
    return scanJsonText (reinterpret_cast<const Byte*> (text.toRawUTF8()));
}

Scan scanStateBlob (const void* data, int sizeInBytes)
{
    const auto [text, size] = stateBlobText (data, sizeInBytes);
    return scanXml (text, size);
}

Scan scanValue (const juce::String& text)
{
    const auto* bytes = reinterpret_cast<const Byte*> (text.toRawUTF8());
    const size_t size = std::strlen (reinterpret_cast<const char*> (bytes));
    const auto startsWith = [bytes, size] (size_t at, const char* literal) {
        const size_t length = std::strlen (literal);
        return at + length <= size && std::memcmp (bytes + at, literal, length) == 0;
    };
    const auto find = [bytes, size] (size_t from, const char* literal) -> size_t {
        const auto* hit = static_cast<const Byte*> (memmem (bytes + from, size - std::min (from, size), literal, std::strlen (literal)));
        return hit != nullptr ? (size_t) (hit - bytes) : std::string::npos;
    };
    const auto isAsciiSpace = [] (Byte c) { return c == ' ' || (c >= 9 && c <= 13); };

    // Where the reader looks for the root element: past white space (whatever the locale takes
    // for it, so every Unicode space is skipped here), comments, processing instructions and the
    // XML declaration. One of them left open ends the reader's search.
    size_t pos = 0;
    for (;;)
    {
        auto cursor = juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + pos));
        const auto c = *cursor;
        if (c != 0 && (juce::CharacterFunctions::isWhitespace (c) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000))
        {
            ++cursor;
            pos = (size_t) (reinterpret_cast<const Byte*> (cursor.getAddress()) - bytes);
            continue;
        }
        const bool comment = startsWith (pos, "<!--");
        if (! comment && ! startsWith (pos, "<?"))
            break;
        const char* terminator = comment ? "-->" : "?>";
        const auto end = find (pos + (comment ? 4 : 2), terminator);
        if (end == std::string::npos)
            return {};
        pos = end + std::strlen (terminator);
    }

    if (startsWith (pos, "<!DOCTYPE"))
        return { 0, "a document type declaration, whose entities the XML reader would expand" };
    if (pos >= size || bytes[pos] != '<')
        return {}; // the reader finds no element: the value stays text

    // Markup the strict scan passes is read as it sees it, within the depth limit.
    const auto strict = scanXml (reinterpret_cast<const char*> (bytes), size);
    if (! strict.refused() || strict.refusal == tooDeep())
        return strict;

    // Markup the strict scan does not follow. Inside an element the reader rolls text back to a
    // processing instruction before it and never gets past it: refused where text follows one.
    for (auto at = find (pos + 1, "<?"); at != std::string::npos; at = find (at + 2, "<?"))
    {
        auto next = find (at + 2, "?>");
        if (next == std::string::npos)
            break;
        for (next += 2;;)
        {
            while (next < size && isAsciiSpace (bytes[next]))
                ++next;
            const bool comment = startsWith (next, "<!--");
            if (! comment && ! startsWith (next, "<?"))
                break;
            const char* terminator = comment ? "-->" : "?>";
            const auto end = find (next + (comment ? 4 : 2), terminator);
            next = end == std::string::npos ? size : end + std::strlen (terminator);
        }
        if (next < size && bytes[next] != '<')
            return { 0, "a processing instruction followed by text, which the XML reader never gets past" };
    }

    // Every level the reader descends starts at a '<' of the text (an entity it reads as markup
    // is a piece of the text too): few enough of them cannot nest too deep.
    int starts = 0;
    for (size_t i = pos; i < size; ++i)
    {
        if (bytes[i] != '<')
            continue;
        const Byte next = i + 1 < size ? bytes[i + 1] : 0;
        const bool closesOrDeclares = next == 0 || (next < 0x80 && ! isAsciiSpace (next) && next != '<' && ! XmlScanner::isNameByte (next));
        if (! closesOrDeclares && ++starts > maximumDepth)
            return { starts, "markup that is not well-formed with more than " + juce::String (maximumDepth)
                                 + " element starts, which the XML reader may nest deeper than 256 levels" };
    }
    return {};
}

std::vector<RefusedValue> removeUnsafeValues (juce::PropertySet& values)
{
    std::vector<RefusedValue> refused;
    auto& all = values.getAllProperties();
    for (int i = all.size(); --i >= 0;)
        if (const auto scan = scanValue (all.getAllValues()[i]); scan.refused())
        {
            refused.insert (refused.begin(), { all.getAllKeys()[i], scan.refusal });
            all.remove (i);
        }
    return refused;
}

std::unique_ptr<juce::PropertiesFile> readPropertiesFile (const juce::File& file, Scan& scan, std::vector<RefusedValue>* refusedValues)
{
    scan = {};
    // A file that is there but cannot be read (no permission) is refused with the cause: JUCE's
    // reader would take it for an empty file, and its settings would silently take their defaults.
    if (file.existsAsFile())
    {
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0)
        {
            scan = { 0, "it cannot be read: " + juce::String (std::strerror (errno)).toLowerCase() };
            return nullptr;
        }
        ::close (descriptor);
    }
    juce::MemoryBlock bytes;
    // JUCE's reader tries the binary forms first (by their magic numbers), then the XML form.
    if (file.existsAsFile() && file.loadFileAsData (bytes))
    {
        const auto magic = bytes.getSize() >= 4 ? juce::ByteOrder::littleEndianInt (bytes.getData()) : 0u;
        if (magic != juce::ByteOrder::littleEndianInt ("PROP") && magic != juce::ByteOrder::littleEndianInt ("CPRP"))
            if (auto xmlScan = scanXml (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize())); xmlScan.refused())
            {
                scan = xmlScan;
                return nullptr;
            }
    }

    // Read as JUCE reads it, which is safe now: the values are text to it until it saves them.
    // A copy for reading, which JUCE never writes back.
    juce::PropertiesFile::Options readOnly;
    readOnly.doNotSave = true;
    auto read = std::make_unique<juce::PropertiesFile> (file, readOnly);
    auto refused = removeUnsafeValues (*read);
    if (refusedValues != nullptr)
        *refusedValues = std::move (refused);
    return read;
}

Scan scanPropertiesFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    Scan scan;
    readPropertiesFile (file, scan);
    return scan;
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String& error)
{
    const auto [text, size] = stateBlobText (data, sizeInBytes);
    error = scanXml (text, size).refusal;
    if (text == nullptr || error.isNotEmpty())
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    if (const auto scan = scanJson (text); scan.refused())
        return juce::Result::fail (scan.refusal);
    if (const auto parsed = juce::JSON::parse (text, result); parsed.failed())
        return juce::Result::fail (describeJsonError (parsed.getErrorMessage()));
    return juce::Result::ok();
}
} // namespace PluginNestingLimit
