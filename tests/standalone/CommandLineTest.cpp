// The standalone command line's table of options: every option the code reads is known to it and
// listed by the help, and what it does not know is refused; the capture tool's automation options
// and script commands are known in every run, and act only in a capture.

#include "LoudnessCommandLine/LoudnessCommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace
{
// Every "--name" string literal in the program's sources (comment lines and the table left out): the
// options that some part of the application reads from its command line.
std::set<std::string> optionLiteralsInSources()
{
    std::set<std::string> found;
    const std::regex literal ("\"(--[A-Za-z][A-Za-z0-9_-]*)");
    for (const char* folder : { "common", "loudness", "plugin" })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (QEL_SOURCE_DIR).getChildFile (folder), true, "*.cpp"))
        {
            if (entry.getFile().getFileName() == "LoudnessCommandLine.cpp")
                continue; // the table itself, which reads no option
            juce::StringArray lines;
            lines.addLines (entry.getFile().loadFileAsString());
            for (const auto& line : lines)
            {
                const auto code = line.trimStart();
                if (code.startsWith ("//") || code.startsWith ("*") || code.startsWith ("/*"))
                    continue;
                const auto text = code.toStdString();
                for (std::sregex_iterator i (text.begin(), text.end(), literal), end; i != end; ++i)
                    found.insert ((*i)[1].str());
            }
        }
    }
    return found;
}
} // namespace

TEST (CommandLine, EveryOptionTheCodeReadsIsKnownAndInTheHelp)
{
    const auto options = optionLiteralsInSources();
    ASSERT_GT (options.size(), 30u) << "the scan found the options";
    ASSERT_TRUE (options.count ("--check-file") && options.count ("--test-suites") && options.count ("--inputPath"));

    // The application's own four options are in the usage lines before this part of the help.
    const auto help = LoudnessCommandLine::getMoreHelp();
    const std::set<std::string> usageLines { "--help", "--resetParams", "--loadPreset", "--savePreset" };
    for (const auto& option : options)
    {
        SCOPED_TRACE (option);
        // "--special:" and the File Check's options read with a value carry what follows the name.
        const juce::String name (option);
        if (! usageLines.count (option))
        {
            EXPECT_TRUE (help.contains (name + " ") || help.contains (name + "=") || help.contains (name + ":") || help.contains (name + "\n"))
                << "not in the help";
        }
        if (name == "--special")
            continue;
        EXPECT_EQ (LoudnessCommandLine::findUnknownOption ({ "--capture", name + "=x" }), "");
    }

    // Every script command the help lists is known in every run; outside a capture it names the run.
    for (const auto& command : LoudnessCommandLine::getCaptureCommands())
    {
        EXPECT_TRUE (help.contains (" " + command)) << command;
        EXPECT_EQ (LoudnessCommandLine::findUnknownOption ({ command + "=1" }), "") << command;
        EXPECT_EQ (LoudnessCommandLine::findUnusedOption ({ command + "=1" }), command + " needs --capture");
    }
}

TEST (CommandLine, UnknownOptionsAreRefusedByName)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* unknown;
    };
    const Case cases[] = {
        { { "--no-such-option" }, "--no-such-option" },
        { { "--resetParams", "--no-such-option=3" }, "--no-such-option" },
        { { "--check-filex=a.wav" }, "--check-filex" },
        { { "--loadpreset=a.bin" }, "--loadpreset" }, // option names are case-sensitive
        { { "--check-file=a.wav", "--check-target=acx-chapter", "--check-taget=x" }, "--check-taget" },
        // The capture's options, automation and script commands included, are known without it
        // (findUnusedOption names the run they need); what is no parameter or command is not.
        { { "--dryWet=50" }, "" },
        { { "--zoom=2,1" }, "" },
        { { "--special:3=1" }, "" },
        { { "--check-file=a.wav", "--captureView=contour" }, "" },
        { { "--noSuchParameter=1" }, "--noSuchParameter" },
        { { "--special:=1" }, "--special:" },
        { { "--inputPath=a.wav" }, "" },
        { { "--novideo", "--outputPath=o.wav" }, "" },
        { { "--capture", "--noSuchParameter=1" }, "--noSuchParameter" },
        { { "--capture", "--special:x=1" }, "--special:x" },
        // A number that no script command has names none, in a capture or out of one.
        { { "--capture", "--special:12=1" }, "--special:12" },
        { { "--special:99=1" }, "--special:99" },
        { { "--capture", "--special:011=1" }, "--special:011" },
        { { "--capture", "--special:11=contour" }, "" },
        // Known: the application's modes, JUCE's own options, and what is not an option at all.
        { { "--help", "--resetParams", "--loadPreset=a", "--savePreset" }, "" },
        { { "--check-file=a.wav", "--check-inputs=l.json", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html" }, "" },
        { { "--unit-tests", "--test-suites=Null", "--test-substr=x", "--test-thread-count=2", "--test-auto-close", "--test-junit-path=j.xml" }, "" },
        { { "--dump-param-traits", "--dump-param-traits-path=t.json", "--test" }, "" },
        { { "--capture", "--dryWet=50,0,1", "--zoom=2", "--textBubble='a=b'", "--special:3=1", "--novideo", "--720p" }, "" },
        { { "--captureName=demo", "--inputPath=in.wav", "--screenshot" }, "" },
        { { "file.wav", "-display", ":1", "--", "--juce-gtkwebkitfork-child" }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (LoudnessCommandLine::findUnknownOption (c.arguments), c.unknown);
    }
}

// A value the capture reads as a number, a time or a count that is none would be read as 0 (or as
// its leading digits) without a word: the run is refused with the option and what is wrong.
TEST (CommandLine, AValueTheRunWouldMisreadIsRefusedByName)
{
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "--capture", "--attackMs=abc" }, "--attackMs: the value abc is not a number" },
        { { "--capture", "--attackMs=12abc" }, "--attackMs: the value 12abc is not a number" },
        { { "--capture", "--attackMs=" }, "--attackMs: the value is empty, not a number" },
        { { "--capture", "--attackMs" }, "Missing value for --attackMs." },
        { { "--capture", "--dryWet=50,x" }, "--dryWet: the start time x is not a time in seconds or h:m:s" },
        { { "--capture", "--dryWet=50,1,1:30" }, "--dryWet: the end time 1:30 is not a time in seconds or h:m:s" },
        { { "--capture", "--dryWet=50,1,2,3" }, "--dryWet: it takes a value, a start and an end (=value[,start[,end]]), not 4 pieces" },
        { { "--capture", "--zoom=on" }, "--zoom: the value on is not a number" },
        { { "--capture", "--special:4=nan" }, "--special:4: the value nan is not a number" },
        { { "--capture", "--terminate=1,," }, "--terminate: the start time is empty, not a time in seconds or h:m:s" },
        { { "--capture", "--sampleRate=inf" }, "--sampleRate: the value inf is not a number" },
        { { "--capture", "--backgroundFrameCount=2.5" }, "--backgroundFrameCount: 2.5 is not a whole number" },
        { { "--capture", "--backgroundFrameCount=" }, "--backgroundFrameCount: the value is empty, not a whole number" },
        { { "--unit-tests", "--test-thread-count=four" }, "--test-thread-count: four is not a whole number" },
        // What reads: numbers, times in seconds or h:m:s, any text for the text commands and --load.
        { { "--capture", "--attackMs=50", "--dryWet=-3.5,0:1:30,1e2", "--zoom=1,.5", "--startPlayback=+48000" }, "" },
        { { "--capture", "--textBubble='a, b',1,2", "--captureView=contour,0.5", "--load=x", "--special:2=whatever" }, "" },
        { { "--capture", "--backgroundFrameCount=12", "--noSuchOption=abc", "--outputPath=1:2" }, "" },
        { { "--unit-tests", "--test-thread-count=0" }, "" }, // a count, which the self-tests take as at least 1
    };
    for (const auto& [arguments, expected] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (LoudnessCommandLine::findInvalidValue (arguments), expected);
    }
}

TEST (CommandLine, HelpLinesFitEightyColumnsAndWrapIndented)
{
    juce::StringArray lines;
    lines.addLines (LoudnessCommandLine::getMoreHelp());
    for (int i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE (lines[i].toStdString());
        EXPECT_LE (lines[i].length(), LoudnessCommandLine::helpWidth);
    }

    // A wrapped description goes on under its own column; the script commands keep their indent.
    const auto test = lines.indexOf ("  --test                          Open the window in test mode (no device audio,");
    ASSERT_GE (test, 0);
    EXPECT_EQ (lines[test + 1], juce::String::repeatedString (" ", 34) + "no Options).");
    const auto commands = lines.indexOf ("  Script commands, each =<value>[,<start>[,<end>]]:");
    ASSERT_GE (commands, 0);
    juce::StringArray listed;
    for (int i = commands + 1; lines[i].startsWith ("    --"); ++i)
        listed.addTokens (lines[i].trim(), " ", "");
    EXPECT_EQ (listed, LoudnessCommandLine::getCaptureCommands()) << "every command listed once, in order";
}

TEST (CommandLine, NamesTheOptionsWhoseValueIsAFileTheRunReadsOrWrites)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::StringArray options;
    };
    const Case cases[] = {
        { { "--loadPreset=a.bin" }, { "--loadPreset", "--check-inputs" } },
        // The capture's inputs are files only in a capture; its outputs are never read.
        { { "--capture", "--inputPath=x.flac" }, { "--loadPreset", "--check-inputs", "--inputPath", "--referencePath", "--sidechainPath" } },
        { { "--captureName=demo" }, { "--loadPreset", "--check-inputs", "--inputPath", "--referencePath", "--sidechainPath" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        auto options = LoudnessCommandLine::getInputFileOptions (c.arguments);
        auto expected = c.options;
        options.sort (false);
        expected.sort (false);
        EXPECT_EQ (options, expected);
    }

    // What the run writes: the state file, the traits file and, in a capture, its outputs.
    const Case outputs[] = {
        { { "--savePreset=a.bin" }, { "--savePreset", "--dump-param-traits-path", "--test-junit-path" } },
        { { "--capture" }, { "--savePreset", "--dump-param-traits-path", "--test-junit-path", "--outputPath", "--measurementsPath", "--exportPath" } },
    };
    for (const auto& c : outputs)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        auto options = LoudnessCommandLine::getOutputFileOptions (c.arguments);
        auto expected = c.options;
        options.sort (false);
        expected.sort (false);
        EXPECT_EQ (options, expected);
    }
}

// A run does one thing: the File Check, the self-tests, the traits file, a capture, or the window
// with its state commands. An option of another would be dropped without a word (a state never
// saved, a preset replaced by a report the run was never asked to compare with it): it is refused.
TEST (CommandLine, AnOptionTheRunWouldNotActOnIsRefusedWithItsReason)
{
    const juce::String fileCheck = ": not used by the File Check (--check-file, --check-inputs); give it in a run of its own";
    const auto command = LoudnessCommandLine::getCaptureCommands()[0] + "=1";
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "--check-file=a.wav", "--savePreset=s.bin" }, "--savePreset" + fileCheck },
        { { "--loadPreset=p.state", "--check-file=src.wav", "--check-json=p.state" }, "--loadPreset" + fileCheck },
        { { "--check-inputs=list.json", "--resetParams" }, "--resetParams" + fileCheck },
        { { "--check-file=a.wav", "--capture", "--inputPath=a.wav" }, "--capture" + fileCheck },
        { { "--check-file=a.wav", "--unit-tests" }, "--unit-tests" + fileCheck },
        { { "--unit-tests", "--savePreset=s.bin" }, "--savePreset: not used by the self-tests (--unit-tests); give it in a run of its own" },
        { { "--dump-param-traits", "--loadPreset=a.bin" },
          "--loadPreset: not used by the parameter-traits file (--dump-param-traits); give it in a run of its own" },
        { { "--capture", "--novideo", "--inputPath=a.wav", "--savePreset=s.bin" },
          "--savePreset: not used by a capture (--capture); give it in a run of its own" },
        { { "--captureName=demo", "--test-junit-path=r.xml" }, "--test-junit-path: not used by a capture (--capture); give it in a run of its own" },
        // Without the option that starts their mode.
        { { "--test-junit-path=r.xml" }, "--test-junit-path needs --unit-tests" },
        { { "--loadPreset=a.bin", "--dump-param-traits-path=t.json" }, "--dump-param-traits-path needs --dump-param-traits" },
        { { "--check-json=r.json" }, "--check-json needs --check-file" },
        { { "--outputPath=a.wav" }, "--outputPath needs --capture" },
        { { "--resetParams", "--referencePath=r.wav" }, "--referencePath needs --capture" },
        { { "--check-file=a.wav", "--measurementsPath=m.csv" }, "--measurementsPath" + fileCheck },
        // The automation options and script commands, which --help lists too, name their run as well.
        { { "--zoom=2" }, "--zoom needs --capture" },
        { { "--resetParams", "--terminate=1,3" }, "--terminate needs --capture" },
        { { "--dryWet=50" }, "--dryWet needs --capture" },
        { { "--special:0=1" }, "--special:0 needs --capture" },
        { { "--check-file=a.wav", "--captureView=contour" }, "--captureView" + fileCheck },
        { { "--unit-tests", "--load=x" }, "--load: not used by the self-tests (--unit-tests); give it in a run of its own" },
        { { "--dump-param-traits", "--dryWet=50" }, "--dryWet: not used by the parameter-traits file (--dump-param-traits); give it in a run of its own" },
        // "--test" changes only the window.
        { { "--check-file=a.wav", "--test" }, "--test" + fileCheck },
        { { "--capture", "--novideo", "--inputPath=a.wav", "--outputPath=o.wav", "--test" }, "--test: not used by a capture (--capture); give it in a run of its own" },
        { { "--unit-tests", "--test-suites=Null", "--test" }, "--test: not used by the self-tests (--unit-tests); give it in a run of its own" },
        { { "--dump-param-traits", "--test" }, "--test: not used by the parameter-traits file (--dump-param-traits); give it in a run of its own" },
        { { "--test", "--savePreset=b.bin" }, "--test: not used by a run that saves the state and exits (--savePreset); give it in a run of its own" },
        { { "--loadPreset=a.bin", "--savePreset=b.bin", "--test" },
          "--test: not used by a run that saves the state and exits (--savePreset); give it in a run of its own" },
        // Every option used.
        { { "--check-file=a.wav", "--check-inputs=l.json", "--check-json=r.json", "--check-csv=r.csv", "--check-target=acx-chapter" }, "" },
        { { "--resetParams", "--loadPreset=a.bin", "--savePreset=b.bin", "--juce-option", "name.wav" }, "" },
        { { "--resetParams", "--loadPreset=a.bin", "--test", "--juce-option", "name.wav" }, "" },
        { { "--capture", "--novideo", "--inputPath=a.wav", "--outputPath=o.wav", "--screenshot", command }, "" },
        { { "--unit-tests", "--test-junit-path=r.xml", "--test-suites=Null" }, "" },
        { { "--test", "--loadPreset=a.bin" }, "" },
        { { "--dump-param-traits", "--dump-param-traits-path=t.json" }, "" },
    };
    for (const auto& [arguments, expected] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (LoudnessCommandLine::findUnusedOption (arguments), expected);
    }
}

// The files a run writes that no option names are compared with its inputs and outputs as well.
TEST (CommandLine, NamesTheFilesARunWritesWithoutAnOption)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    using Outputs = std::vector<std::pair<juce::String, juce::File>>;
    const std::pair<juce::StringArray, Outputs> cases[] = {
        { { "--capture", "--novideo", "--screenshot" }, { { "--screenshot", here.getChildFile ("agents/Tonlane.png") } } },
        { { "--capture", "--novideo" }, {} },
        { { "--unit-tests", "--test-junit-path=r.xml" }, { { "--test-junit-path", here.getChildFile ("r.xml.log") } } },
        { { "--unit-tests", "--test-junit-path=/dev/stdout" }, {} }, // the lines go to standard output
        { { "--screenshot", "--test-junit-path=r.xml" }, {} },       // neither mode runs
    };
    for (const auto& [arguments, expected] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (LoudnessCommandLine::getImplicitOutputs (arguments), expected);
    }

    // The videos, one per captured layout, in the folder QEL_TEMP_RUN names (from the working
    // folder): an input or output of that name would be replaced by the encoder.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("QEL_TEMP_RUN", {});
    const bool wasSet = std::getenv ("QEL_TEMP_RUN") != nullptr;
    ::setenv ("QEL_TEMP_RUN", " videos ", 1);
    const auto videos = here.getChildFile ("videos");
    const std::pair<juce::StringArray, Outputs> videoCases[] = {
        { { "--capture" }, { { "--capture", videos.getChildFile ("tmp..mkv") } } },
        { { "--captureName=demo", "--720p", "--normal", "--screenshot" },
          { { "--screenshot", here.getChildFile ("agents/Tonlane.png") },
            { "--captureName", videos.getChildFile ("tmp.demo.mkv") },
            { "--captureName", videos.getChildFile ("tmp.demo-720p.mkv") } } },
        { { "--capture", "--captureName=x", "--rda-square" }, { { "--captureName", videos.getChildFile ("tmp.x-rda-square.mkv") } } },
        { { "--capture", "--novideo-write" }, {} }, // frames rendered, no file written
        { { "--capture", "--novideo" }, {} },
    };
    for (const auto& [arguments, expected] : videoCases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (LoudnessCommandLine::getImplicitOutputs (arguments), expected);
    }
    if (wasSet)
        ::setenv ("QEL_TEMP_RUN", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("QEL_TEMP_RUN");
}
