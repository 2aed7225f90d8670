// The audio-file tests run as the product's self-tests do, with "--test" on the command line: long
// file jobs then run inline on the calling thread, with no progress window to wait in.

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
const bool markedAsTestRun = [] {
    static const char* const arguments[] { "test_audiofile", "--test" };
    juce::juce_argv = arguments;
    juce::juce_argc = 2;
    return true;
}();
} // namespace
