#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace juce
{
class PropertiesFile;
class PropertySet;
} // namespace juce

/**
    The guard in front of every parser of outside data. JUCE's XML and JSON readers (and the value
    trees, vars and element trees they build) descend one call per level of nesting, so a file of a
    few hundred kilobytes that opens thirty thousand elements or brackets overruns any thread's
    stack, a host's thread first. Before a text reaches them it is scanned once, without recursion,
    and refused when it nests deeper than maximumDepth.

    The deepest the product itself writes is 5 levels (the File Check profiles; a state is 3, a
    preset file 3, a snapshot file 2), so the limit leaves room for any hand-written file. At the
    limit the readers, the trees they build and their destruction need less than 100 kB of stack,
    well inside the 512 kB a secondary thread gets by default on the most frugal desktop system.

    The XML scan follows the element structure as JUCE's reader will see it, which only a strict
    reading can promise, so it refuses what the product never writes and the reader would take
    differently from the scan: an entity other than the five predefined ones and character
    numbers (the reader parses an unknown entity's name as markup, and loops for ever on a '&'
    without ';'), a document type declaration (whose entities it expands, from other files too),
    a processing instruction inside an element (text after one makes the reader loop for ever),
    names and white space outside ASCII, and damaged UTF-8 (the reader skips bytes by a damaged
    lead byte). Comments, CDATA, attribute values in either quote and self-closing tags are read
    as XML defines them; a self-closing element counts as a level. The JSON scan counts brackets
    outside strings (either quote, with escapes) up to the end of the top-level value, where JUCE's
    reader stops; it refuses a '-' that no digit follows and characters outside strings that are
    not ASCII, where the reader would read past the character the scan sees.

    Pure functions; any thread. A scan reads the text where it lies, without a copy.
*/
namespace PluginNestingLimit
{
/** Elements or brackets open at once; one more is refused. */
constexpr int maximumDepth = 256;

/** How a text nests: its deepest level, or why it is refused (empty when it is not). */
struct Scan
{
    int depth = 0;
    juce::String refusal;

    bool refused() const noexcept { return refusal.isNotEmpty(); }
};

/** The element nesting of the XML text in bytes [0, size), up to the first zero byte, which ends
    the text for JUCE's reader too. A refusal reads "nested deeper than 256 levels" or "not
    well-formed XML at line N: <what>". A text without a root element is not refused: the reader
    finds nothing in it. */
Scan scanXml (const char* utf8, size_t size);
Scan scanXml (const juce::String& text);

/** The bracket nesting of the JSON text's top-level value. A refusal reads "nested deeper than
    256 levels" or "not JSON at line N: <what>". Text that is not JSON in other ways is left to
    the reader, which says where. */
Scan scanJson (const juce::String& text);

/** The XML text inside JUCE's binary XML container of a processor state ("VC2!", the text's
    length as a little-endian 32-bit number, the text), scanned as JUCE's reader takes it; a UTF-8
    byte-order mark before the XML is passed over, as XML allows. Bytes that are no such container
    are not refused here: the reader finds no XML in them. */
Scan scanStateBlob (const void* data, int sizeInBytes);

/** Whether JUCE's XML reader may meet the text of a stored value: a property file parses every
    value when it saves, to keep one that holds XML as XML. Refused is only what endangers the
    reader: a document type declaration (whose entities it expands), a processing instruction
    followed by text inside an element (the reader never gets past it), and more element starts
    than the depth limit where the text is not XML the strict scan passes. Anything else is text
    the reader either finds no element in or reads within the limit, and passes: a first letter
    outside ASCII, a leading '<' that no element follows, markup left open, '&' in any form. */
Scan scanValue (const juce::String& text);

/** A value of a property file that is not read, and why. */
struct RefusedValue
{
    juce::String key;
    juce::String refusal;
};

/** Takes out of the set every value scanValue refuses, without marking the set changed, and says
    which: such a value takes its default, and the rest of the file is read. */
std::vector<RefusedValue> removeUnsafeValues (juce::PropertySet& values);

/** A JUCE property file (a settings file) as JUCE's property files take it: the XML form is
    scanned (the binary forms hold no XML). A value the reader may not meet does not refuse the
    file (see removeUnsafeValues). A missing file passes; one that cannot be opened for reading is
    refused ("it cannot be read: permission denied"). */
Scan scanPropertiesFile (const juce::File& file);

/** The property file as JUCE reads it with default options, read only after the scan of
    scanPropertiesFile has passed it: null, with the refusal in `scan`, when the scan refuses the
    file; otherwise the file read without the values removeUnsafeValues takes out (listed in
    `refusedValues` when given), and `scan` holds no refusal. */
std::unique_ptr<juce::PropertiesFile> readPropertiesFile (const juce::File& file, Scan& scan,
                                                          std::vector<RefusedValue>* refusedValues = nullptr);

/** juce::AudioProcessor::getXmlFromBinary behind the scan (and past a byte-order mark): null,
    with the refusal in error, when the scan refuses the container's text; null with an empty
    error when the bytes hold no XML. */
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String& error);

/** juce::JSON::parse behind the scan. A failure reads as the refusal, or as "not JSON at line L,
    column C: <what>" from JUCE's reader. */
juce::Result parseJson (const juce::String& text, juce::var& result);
} // namespace PluginNestingLimit
