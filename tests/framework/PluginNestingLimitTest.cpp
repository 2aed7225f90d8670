#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginUpdateFeed/PluginUpdateFeed.h"
#include "support/ProcessorState.h"
#include "support/TypedSettingTexts.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// What the scan says must be what JUCE's readers do: every text it lets through is parsed here by
// JUCE itself, and the tree JUCE builds is never deeper than the scan said. A text the scan let
// through by mistake would nest thousands of levels and end this process.

namespace
{
std::string repeatedText (const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A positive number from the environment, or the fallback: fuzz runs take their size and seed so.
long setting (const char* name, long fallback)
{
    const char* value = std::getenv (name);
    const long parsed = value != nullptr ? std::strtol (value, nullptr, 10) : 0;
    return parsed > 0 ? parsed : fallback;
}

// Deep enough to overrun the stack of any thread that parsed it.
constexpr int hostileDepth = 40000;

// The depth of an element tree, walked without recursion.
int depthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };
    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        // Text elements are content, not levels.
        if (element->isTextElement())
            continue;
        deepest = std::max (deepest, depth);
        for (auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }
    return deepest;
}

int depthOf (const juce::var& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };
    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (const auto* array = value->getArray())
        {
            deepest = std::max (deepest, depth + 1);
            for (const auto& item : *array)
                pending.emplace_back (&item, depth + 1);
        }
        else if (auto* object = value->getDynamicObject())
        {
            deepest = std::max (deepest, depth + 1);
            for (const auto& property : object->getProperties())
                pending.emplace_back (&property.value, depth + 1);
        }
    }
    return deepest;
}

juce::String asJuceString (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

enum class Syntax
{
    xml,
    json
};

PluginNestingLimit::Scan scanOf (Syntax syntax, const std::string& text)
{
    return syntax == Syntax::xml ? PluginNestingLimit::scanXml (text.data(), text.size())
                                 : PluginNestingLimit::scanJson (asJuceString (text));
}

// JUCE's reader on a text the scan let through: never deeper than the scan said.
void expectReaderAgrees (Syntax syntax, const std::string& text, const PluginNestingLimit::Scan& scan)
{
    ASSERT_FALSE (scan.refused());
    if (syntax == Syntax::xml)
    {
        if (const auto parsed = juce::parseXML (asJuceString (text)))
        {
            EXPECT_LE (depthOf (*parsed), scan.depth) << text;
        }
        return;
    }
    juce::var parsed;
    if (juce::JSON::parse (asJuceString (text), parsed).wasOk())
    {
        EXPECT_LE (depthOf (parsed), scan.depth) << text;
    }
}

// Texts the scan lets through, with the depth it must give them; JUCE's reader is asked too.
struct Measured
{
    std::string text;
    int depth;
};

void expectMeasured (Syntax syntax, const std::vector<Measured>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 120));
        const auto scan = scanOf (syntax, c.text);
        EXPECT_EQ (scan.refusal, "");
        EXPECT_EQ (scan.depth, c.depth);
        expectReaderAgrees (syntax, c.text, scan);
    }
}

// Texts the scan refuses, with the beginning of the reason it must give.
struct Refused
{
    std::string text;
    const char* refusal;
};

void expectRefused (Syntax syntax, const std::vector<Refused>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 80));
        const auto scan = scanOf (syntax, c.text);
        EXPECT_TRUE (scan.refusal.startsWith (c.refusal)) << scan.refusal;
        if (syntax == Syntax::xml)
        {
            // The same bytes in a string, as files are read.
            EXPECT_EQ (PluginNestingLimit::scanXml (asJuceString (c.text)).refusal, scan.refusal);
        }
        else
        {
            juce::var parsed;
            EXPECT_EQ (PluginNestingLimit::parseJson (asJuceString (c.text), parsed).getErrorMessage(), scan.refusal);
            EXPECT_TRUE (parsed.isVoid());
        }
    }
}
} // namespace

TEST (NestingLimit, XmlIsMeasuredAsTheReaderNestsIt)
{
    expectMeasured (Syntax::xml, {
                                     { "", 0 },
                                     { "  \n", 0 },
                                     { "<a/>", 1 },
                                     { "<a></a>", 1 },
                                     { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<a>\n  <b x=\"1\"/>\n  <b><c/></b>\n</a>\n", 3 },
                                     // Markup inside comments, processing instructions, CDATA and attribute values is text.
                                     { "<!-- <x><x><x> --><a><!-- <b> --></a>", 1 },
                                     { "<?pi <x><x> ?><a></a>", 1 },
                                     { "<a><![CDATA[<x><x><x>]]></a>", 1 },
                                     { "<a x=\"<b><b>\" y='<c>\"</c>' z = \"/>\"></a>", 1 },
                                     // Entities that stand for one character, in any case, and character numbers.
                                     { "<a t=\"&amp;&LT;&#60;&#x3C;&quot;&apos;&gt;\">&lt;b&gt;&#1114111;</a>", 1 },
                                     // Content after the root element is never read.
                                     { "<a/><b><b><b>", 1 },
                                     { "<a></a></x></x>", 1 },
                                     // An element of each depth up to the limit.
                                     { "<r>" + repeatedText ("<a>", PluginNestingLimit::maximumDepth - 1) + repeatedText ("</a>", PluginNestingLimit::maximumDepth - 1) + "</r>",
                                       PluginNestingLimit::maximumDepth },
                                 });
}

// Each of these would make JUCE's reader descend tens of thousands of levels: plainly, through the
// name of an unknown entity (which it parses as markup), through an entity a document type
// declaration defines, through an entity reference that swallows a comment's start, through a
// quote the reader does not take as a value's start, and through bytes it skips by a damaged
// UTF-8 lead byte. (An entity reference without its ';' and an instruction before text inside
// an element make the reader loop for ever instead.)
TEST (NestingLimit, XmlThatWouldNestTooDeepIsRefusedWithItsReason)
{
    const auto deep = repeatedText ("<a>", hostileDepth);
    expectRefused (Syntax::xml, {
                                    { "<r>" + deep + "</r>", "nested deeper than 256 levels" },
                                    { "<r>" + repeatedText ("<a>", PluginNestingLimit::maximumDepth) + repeatedText ("</a>", PluginNestingLimit::maximumDepth) + "</r>",
                                      "nested deeper than 256 levels" },
                                    { deep, "nested deeper than 256 levels" },
                                    { "<r>&" + deep + ";</r>", "not well-formed XML at line 1: an entity other than" },
                                    { "<!DOCTYPE r [<!ENTITY e \"" + deep + "\">]><r>&e;</r>", "not well-formed XML at line 1: a document type" },
                                    { "<r>\n&x <!-- ;" + deep + " --></r>", "not well-formed XML at line 2: an entity other than" },
                                    { "<r><a \"" + deep, "not well-formed XML at line 1: a character that does not belong in a tag" },
                                    { "<r><a b \"" + deep, "not well-formed XML at line 1: an attribute without '='" },
                                    { "<r><a b=c\"" + deep, "not well-formed XML at line 1: an attribute value without quotes" },
                                    { "<r a=\"\xC9\"" + deep + "\"/>", "not well-formed XML at line 1: a byte sequence that is not UTF-8" },
                                    { "<r>\xE0<" + deep + "</r>", "not well-formed XML at line 1: a byte sequence that is not UTF-8" },
                                    { "<r>\n\n<!-- " + deep, "not well-formed XML at line 3: a comment that does not end" },
                                    // Not deep, but JUCE's reader never gets past text after such an instruction, nor past a
                                    // '&' that no ';' follows.
                                    { "<r><?p?>text</r>", "not well-formed XML at line 1: a processing instruction inside an element" },
                                    { "<r>& text</r>", "not well-formed XML at line 1: an entity other than" },
                                    { "<r>" + repeatedText ("<a>", 10), "not well-formed XML at line 1: the text ends inside an element" },
                                });
}

TEST (NestingLimit, JsonIsMeasuredAsTheReaderNestsIt)
{
    const int limit = PluginNestingLimit::maximumDepth;
    expectMeasured (Syntax::json, {
                                      { "", 0 },
                                      { "5", 0 },
                                      { "[]", 1 },
                                      { "{\"a\": [1, -2.5e-3, {\"b\": null}], \"c\": true}", 3 },
                                      // Brackets inside strings of either quote, after escapes, are text.
                                      { "[\"[[[{{\", '[[[', \"\\\"[[[\", \"\\\\\", \"]]]\"]", 1 },
                                      // The reader stops after the top-level value.
                                      { "[1] [[[[[[", 1 },
                                      { repeatedText ("[", limit) + repeatedText ("]", limit), limit },
                                  });
}

// JUCE's reader takes the character after a '-' as a digit whatever it is (a quote included), and
// skips bytes by a lead byte it decodes as white space: both would hide brackets from a count.
TEST (NestingLimit, JsonThatWouldNestTooDeepIsRefusedWithItsReason)
{
    const auto deep = repeatedText ("[", hostileDepth);
    expectRefused (Syntax::json, {
                                     { deep, "nested deeper than 256 levels" },
                                     { repeatedText ("{\"a\":", hostileDepth), "nested deeper than 256 levels" },
                                     { repeatedText ("[", PluginNestingLimit::maximumDepth + 1), "nested deeper than 256 levels" },
                                     { "\v\f" + deep, "nested deeper than 256 levels" },
                                     { "[\n-\"," + deep, "not JSON at line 2: a '-' that no digit follows" },
                                     { "[\xC9\"" + deep, "not JSON at line 1: a character outside a string that is not ASCII" },
                                     { "\xE3\x80\x80" + deep, "not JSON at line 1: a character outside a string that is not ASCII" },
                                 });

    // A text within the limit that does not parse names the line and column JUCE's reader gives.
    juce::var parsed;
    EXPECT_EQ (PluginNestingLimit::parseJson ("[\"a.wav\",\n \"b.wav\" \"c.wav\"]", parsed).getErrorMessage(),
               "not JSON at line 2, column 10: Expected ',' or ']'");
}

// Random texts from the pieces that change how the readers see structure, each followed by a run
// deep enough to overrun any stack: whatever the scan lets through, JUCE parses within the depth the
// scan gave.
TEST (NestingLimit, WhateverTheScanLetsThroughTheReadersParseWithinItsDepth)
{
    const std::vector<std::string> xmlPieces { "<a>", "</a>", "<a/>", "<a b=\"", "<a b='", "\"", "'", ">", "/>", "<!--", "-->",
                                               "<?p", "?>", "<![CDATA[", "]]>", "&amp;", "&x;", "&#60;", "&", ";", "<", " ",
                                               "\n", "=", "<!DOCTYPE r [<!ENTITY x \"<a>\">]>", "\xC9", "text" };
    const std::vector<std::string> jsonPieces { "[", "]", "{", "}", "\"", "'", "\\", "-", ",", ":", "1", "e", " ", "\n", "\v",
                                                "\"a\":", "true", "\xC9", "\xE3\x80\x80", "/" };
    // QEL_NESTING_FUZZ_TEXTS and QEL_NESTING_FUZZ_SEED run more or other texts.
    std::mt19937 random ((std::mt19937::result_type) setting ("QEL_NESTING_FUZZ_SEED", 1234));
    const long count = setting ("QEL_NESTING_FUZZ_TEXTS", 4000);
    const auto randomText = [&random] (const std::vector<std::string>& pieces, const std::string& opening, const std::string& run) {
        std::string result = opening;
        const int count = 1 + (int) (random() % 24);
        for (int i = 0; i < count; ++i)
            result += pieces[random() % pieces.size()];
        return result + run;
    };

    int xmlAccepted = 0, jsonAccepted = 0;
    const auto check = [] (Syntax syntax, const std::string& text, int& accepted) {
        if (const auto scan = scanOf (syntax, text); ! scan.refused())
        {
            ++accepted;
            expectReaderAgrees (syntax, text, scan);
        }
    };
    for (long i = 0; i < count; ++i)
    {
        check (Syntax::xml, randomText (xmlPieces, "<r>", repeatedText (i % 2 == 0 ? "<a>" : "<a x='1'>", 3000)), xmlAccepted);
        check (Syntax::json, randomText (jsonPieces, i % 2 == 0 ? "[" : "", repeatedText (i % 3 == 0 ? "{\"k\":" : "[", 3000)),
               jsonAccepted);
    }
    std::cout << "nesting fuzz: " << count << " texts of each kind, " << xmlAccepted << " XML and " << jsonAccepted
              << " JSON texts let through\n";
    // The runs make most texts too deep; the rest are the interesting ones.
    EXPECT_GT (xmlAccepted, 0);
    EXPECT_GT (jsonAccepted, 0);
}

// At the limit the readers, the trees they build and the trees' destruction stay far inside a small
// thread stack (a quarter of the 512 kB secondary threads get on some desktop systems).
TEST (NestingLimit, TextsAtTheLimitParseOnASmallStack)
{
    const int limit = PluginNestingLimit::maximumDepth;
    const auto xml = "<r>" + repeatedText ("<a x=\"1\">", limit - 1) + repeatedText ("</a>", limit - 1) + "</r>";
    const auto json = repeatedText ("{\"a\":[", limit / 2) + repeatedText ("]}", limit / 2);

#if defined(__SANITIZE_ADDRESS__)
    // Instrumented frames are several times larger.
    constexpr size_t stackBytes = 1024 * 1024;
#else
    constexpr size_t stackBytes = 128 * 1024;
#endif

    struct Reader : juce::Thread
    {
        explicit Reader (const std::string& xmlIn, const std::string& jsonIn)
            : juce::Thread ("nesting reader", stackBytes), xmlText (xmlIn), jsonText (jsonIn)
        {
        }

        void run() override
        {
            const auto xmlString = asJuceString (xmlText);
            if (PluginNestingLimit::scanXml (xmlString).refused())
                return;
            if (auto element = juce::parseXML (xmlString))
            {
                const auto tree = juce::ValueTree::fromXml (*element);
                xmlDepth = depthOf (*tree.createXml());
            }
            juce::var parsed;
            if (PluginNestingLimit::parseJson (asJuceString (jsonText), parsed).wasOk())
                jsonDepth = depthOf (juce::JSON::parse (juce::JSON::toString (parsed)));
        }

        std::string xmlText, jsonText;
        int xmlDepth = 0, jsonDepth = 0;
    };

    Reader reader (xml, json);
    ASSERT_TRUE (reader.startThread());
    ASSERT_TRUE (reader.waitForThreadToExit (-1));
    EXPECT_EQ (reader.xmlDepth, limit);
    EXPECT_EQ (reader.jsonDepth, limit);
}

TEST (NestingLimit, StateBlobsAreScannedAsJucesReaderTakesThem)
{
    const auto deep = "<QELTonlane>" + repeatedText ("<a>", hostileDepth) + repeatedText ("</a>", hostileDepth) + "</QELTonlane>";

    const auto refused = stateContainerOf (asJuceString (deep));
    juce::String error;
    EXPECT_EQ (PluginNestingLimit::xmlFromStateBlob (refused.getData(), (int) refused.getSize(), error), nullptr);
    EXPECT_EQ (error, "nested deeper than 256 levels");
    EXPECT_EQ (PluginNestingLimit::scanStateBlob (refused.getData(), (int) refused.getSize()).refusal, error);

    // The reader reads only as far as the length says, and so does the scan: what follows is not
    // the state's.
    const std::string fineText = "<QELTonlane a=\"1\"><b/></QELTonlane>";
    for (const auto& fine : { stateContainerOf (asJuceString (fineText)), stateContainerOf (asJuceString (fineText + deep), (juce::uint32) fineText.size()) })
    {
        const auto xml = PluginNestingLimit::xmlFromStateBlob (fine.getData(), (int) fine.getSize(), error);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (error, "");
        EXPECT_EQ (PluginNestingLimit::scanStateBlob (fine.getData(), (int) fine.getSize()).depth, 2);
        EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                   juce::AudioProcessor::getXmlFromBinary (fine.getData(), (int) fine.getSize())
                       ->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    }

    // XML may begin with a byte-order mark, as other tools write it: the state is read past it.
    const auto withMark = stateContainerOf (juce::String::fromUTF8 ("\xef\xbb\xbf") + asJuceString (fineText));
    const auto markedXml = PluginNestingLimit::xmlFromStateBlob (withMark.getData(), (int) withMark.getSize(), error);
    ASSERT_NE (markedXml, nullptr) << error;
    EXPECT_EQ (error, "");
    const auto plain = stateContainerOf (asJuceString (fineText));
    EXPECT_EQ (markedXml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               juce::AudioProcessor::getXmlFromBinary (plain.getData(), (int) plain.getSize())
                   ->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    EXPECT_EQ (PluginNestingLimit::scanStateBlob (withMark.getData(), (int) withMark.getSize()).depth, 2);
    const auto deepWithMark = stateContainerOf (juce::String::fromUTF8 ("\xef\xbb\xbf") + asJuceString (deep));
    EXPECT_EQ (PluginNestingLimit::scanStateBlob (deepWithMark.getData(), (int) deepWithMark.getSize()).refusal, "nested deeper than 256 levels");

    // A length that cuts the text short leaves XML that is not whole: refused, as the reader
    // would not read it either.
    const auto shortened = stateContainerOf (asJuceString (deep), 20);
    EXPECT_EQ (PluginNestingLimit::xmlFromStateBlob (shortened.getData(), (int) shortened.getSize(), error), nullptr);
    EXPECT_TRUE (error.startsWith ("not well-formed XML")) << error;

    // Not a container at all: nothing to refuse, nothing to read.
    for (const auto& bytes : { juce::MemoryBlock(), juce::MemoryBlock ("VC2!", 4), juce::MemoryBlock (deep.data(), deep.size()) })
    {
        EXPECT_FALSE (PluginNestingLimit::scanStateBlob (bytes.getData(), (int) bytes.getSize()).refused());
        EXPECT_EQ (PluginNestingLimit::xmlFromStateBlob (bytes.getData(), (int) bytes.getSize(), error), nullptr);
    }
}

TEST (NestingLimit, ADeepUpdateFeedIsInvalidData)
{
    const auto feed = "{\"projects\": [" + repeatedText ("[", hostileDepth) + "]}";
    const auto result = PluginUpdateFeed::parse (asJuceString (feed));
    EXPECT_EQ (result.error, "The update service returned invalid data: nested deeper than 256 levels.");
    EXPECT_TRUE (result.projects.empty());

    const auto fine = PluginUpdateFeed::parse (R"({"projects": [{"name": "QEL Tonlane", "version": "6.0.4", "download": "https://qel.invalid/d"}]})");
    EXPECT_EQ (fine.error, "");
    EXPECT_EQ (fine.projects.size(), 1u);
}

// A stored setting is text the user typed; JUCE's property file parses it as XML when it saves. The
// value scan refuses only what endangers that reader, never text it would keep as text.
TEST (NestingLimit, StoredValuesAreRefusedOnlyForWhatEndangersTheReader)
{
    // What users type, and markup that is no XML the strict scan passes.
    auto typed = qel_test::typedSettingTexts();
    for (const juce::String extra : { juce::String::fromUTF8 ("<\xc3\x9c>"), juce::String ("<a &x>"), juce::String ("<a>&unknown;</a> & more"),
                                      juce::String ("<!-- a comment --> then text"), juce::String ("<?pi?><b>x</b>"),
                                      "<a>" + juce::String::repeatedString ("<b>", 200) + "unclosed",
                                      "<r>" + juce::String::repeatedString ("<a/>", 3000) + "</r>" })
        typed.push_back (extra);
    for (const auto& text : typed)
    {
        SCOPED_TRACE (text.substring (0, 80));
        const auto scan = PluginNestingLimit::scanValue (text);
        EXPECT_EQ (scan.refusal, "");
        // The reader meets it as a save would, and comes back.
        if (const auto parsed = juce::parseXML (text))
        {
            EXPECT_LE (depthOf (*parsed), PluginNestingLimit::maximumDepth);
        }
    }

    const struct
    {
        juce::String text;
        const char* refusal;
    } hostile[] {
        { asJuceString (repeatedText ("<a>", hostileDepth)), "nested deeper than 256 levels" },
        { "x" + asJuceString (repeatedText ("<a>", hostileDepth)), "" }, // no element: text
        { "<r>" + asJuceString (repeatedText ("<a x=\"&x;\">", hostileDepth)), "markup that is not well-formed with more than 256 element starts" },
        { "<!DOCTYPE r [<!ENTITY x \"<a>\">]><r>&x;</r>", "a document type declaration" },
        { "<a>text<?pi?>more</a>", "a processing instruction followed by text" },
        { "<a>text<?pi?> <!-- c --> more", "a processing instruction followed by text" },
    };
    for (const auto& c : hostile)
    {
        SCOPED_TRACE (c.text.substring (0, 80));
        const auto refusal = PluginNestingLimit::scanValue (c.text).refusal;
        EXPECT_TRUE (juce::String (c.refusal).isEmpty() ? refusal.isEmpty() : refusal.startsWith (c.refusal)) << refusal;
    }
}

// Whatever the value scan lets through JUCE's reader parses, within the depth limit, and leaves: a
// text let through by mistake would end this process or never return.
TEST (NestingLimit, WhateverTheValueScanLetsThroughTheReaderParsesAndLeaves)
{
    const std::vector<std::string> pieces { "<a>", "</a>", "<a/>", "<a b=\"", "\"", ">", "<?p", "?>", "<?p?>", "<!--", "-->",
                                            "&", ";", "&x;", "&<a>;", "<", " ", "\n", "text", "\xC3\x9C", "\xE3\x80\x80",
                                            "<![CDATA[", "]]>", "<!DOCTYPE r>", "%" };
    // QEL_VALUE_FUZZ_TEXTS and QEL_VALUE_FUZZ_SEED run more or other texts.
    std::mt19937 random ((std::mt19937::result_type) setting ("QEL_VALUE_FUZZ_SEED", 4321));
    const long total = setting ("QEL_VALUE_FUZZ_TEXTS", 6000);
    long accepted = 0;
    for (long i = 0; i < total; ++i)
    {
        std::string text = i % 3 == 0 ? "" : i % 3 == 1 ? "<r>"
                                                        : repeatedText ("<a>", 250);
        const int count = 1 + (int) (random() % 16);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % pieces.size()];
        if (i % 4 == 0)
            text += repeatedText ("<a>", 300);
        const auto value = asJuceString (text);
        if (PluginNestingLimit::scanValue (value).refused())
            continue;
        ++accepted;
        if (const auto parsed = juce::parseXML (value))
        {
            EXPECT_LE (depthOf (*parsed), PluginNestingLimit::maximumDepth) << text.substr (0, 200);
        }
    }
    std::cout << "value fuzz: " << accepted << " of " << total << " values let through\n";
    EXPECT_GT (accepted, total / 6);
}
