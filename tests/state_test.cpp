// Saving and loading the state through host streams: the exact text, what the loader
// accepts, and streams that are slow, failing, empty, malformed or far too large.
#include "host_helpers.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <unistd.h>

using namespace qrvhost;
using qrvtest::DEFAULTS;
using qrvtest::HostTest;
using qrvtest::NUM_PARAMS;

namespace {

// What an untouched instance saves: one id=value line per parameter in id order, whole numbers
// without a decimal point. Later tests also cut prefixes from it and use its length as a bound, so
// a change of format reaches them too.
const std::string DEFAULT_STATE = "0=0\n1=5\n2=5\n3=5\n4=5\n5=5\n6=5\n7=5\n8=0\n";

// Builds the full set of expected values, so a comparison with values() also catches a parameter
// that should have kept its default. The id indexes the vector unchecked and must be below
// NUM_PARAMS; if an id is listed twice, the later entry wins.
std::vector<double> defaultsWith(std::vector<std::pair<clap_id, double>> changes)
{
    std::vector<double> v(DEFAULTS, DEFAULTS + NUM_PARAMS);
    for (auto [id, x] : changes) v[id] = x;
    return v;
}

// Bitwise equality, so that -0.0 and 0.0 or two NaNs are told apart.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Nine lines of four bytes each, such as "1=5" and its line feed, make the 36 bytes.
TEST_F(HostTest, DefaultStateIsNineShortLines)
{
    EXPECT_EQ(save(), DEFAULT_STATE);
    EXPECT_EQ(DEFAULT_STATE.size(), 36u);
}

TEST_F(HostTest, SavesEveryDigitNeededToReadBackExactly)
{
    set(1, 2.3);
    set(2, 0.1);
    const std::string s = save();
    // 2.3 has no exact binary form, and 17 significant digits are what a double needs to read back
    // unchanged. The leading line feed in the search ties the match to the start of a line, so the
    // key cannot be the tail of something else.
    EXPECT_NE(s.find("\n1=2.2999999999999998\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\n2=0.10000000000000001\n"), std::string::npos) << s;
}

TEST_F(HostTest, RoundTripsAreBitIdentical)
{
    // Values that a shorter or rounding format would damage: the neighbour of 5.0 would collapse
    // to 5, 9.999999999999998 would become 10, and 1e-300 would vanish without an exponent. Ids 0
    // and 8 get fractions too, so the state has to keep what was set and not a rounded step.
    const double odd[NUM_PARAMS] = {2.4,
                                    0.1,
                                    1.0 / 3,
                                    9.999999999999998,
                                    1e-300,
                                    std::nextafter(5.0, 10.0),
                                    7.123456789012345,
                                    0.30000000000000004,
                                    0.51};
    for (clap_id id = 0; id < NUM_PARAMS; ++id) set(id, odd[id]);
    const std::string text = save();

    // A second instance has seen none of the set() calls, so what it reports can only have come
    // from the text.
    Instance fresh;
    ASSERT_TRUE(create(fresh, module, host));
    ASSERT_TRUE(init(fresh));
    InStream in(text);
    ASSERT_TRUE(qrvhost::state(fresh)->load(fresh.plugin, &in.stream));
    for (clap_id id = 0; id < NUM_PARAMS; ++id) {
        double v = 0;
        ASSERT_TRUE(qrvhost::params(fresh)->get_value(fresh.plugin, id, &v));
        EXPECT_TRUE(sameBits(v, odd[id])) << "id " << id << ": " << v;
    }
    // Saving what was loaded must give the same bytes, so repeated saving and loading cannot
    // drift.
    OutStream again;
    ASSERT_TRUE(qrvhost::state(fresh)->save(fresh.plugin, &again.stream));
    EXPECT_EQ(again.bytes, text);
}

// One text and the complete values expected after loading it; parameters the text does not mention
// are expected at their defaults.
struct LoadCase {
    const char* name;
    std::string text;
    std::vector<double> expect;
};

TEST_F(HostTest, LoaderAcceptsMoreThanItWrites)
{
    // Two rules explain the less obvious rows. A key or value without digits reads as 0 and counts
    // as valid, so "1=\xff" after "1=8" leaves 0, whereas nan and infinities are skipped and an
    // earlier line stands. 1e999 overflows to infinity and is skipped as well. Keys must not wrap:
    // 4294967297 cut to 32 bits would be id 1. The noise row needs its explicit length of 8; its
    // first line reads as 0=0, which is the default anyway.
    const LoadCase cases[] = {
        {"only Decay", "1=7.5\n", defaultsWith({{1, 7.5}})},
        {"Decay above range clamps", "1=42\n", defaultsWith({{1, 10}})},
        {"Mode below range clamps", "0=-3\n", defaultsWith({})},
        {"id 9 is ignored", "9=1\n", defaultsWith({})},
        {"nan is ignored", "3=nan\n", defaultsWith({})},
        {"infinity is ignored", "3=inf\n1=-inf\n2=1e999\n", defaultsWith({})},
        {"no number reads as 0", "3=\n", defaultsWith({{3, 0}})},
        {"empty key reads as 0", "=2\n", defaultsWith({{0, 2}})},
        {"key without digits reads as 0", "x=2\n", defaultsWith({{0, 2}})},
        {"any order, last line without a line feed", "8=1\n2=0.5\n0=4",
         defaultsWith({{8, 1}, {2, 0.5}, {0, 4}})},
        {"repeated key: the last valid line wins", "1=3\n1=8\n1=nan\n1=\xff\n",
         defaultsWith({{1, 0}})},
        {"repeated key, last one invalid", "1=3\n1=nan\n", defaultsWith({{1, 3}})},
        {"lines without = and empty lines", "\n\nhello\n1 7\n\n4=1\n", defaultsWith({{4, 1}})},
        {"blanks, signs and leading zeros in keys", " 1=6\n+2=7\n03=8\n4 =9\n",
         defaultsWith({{1, 6}, {2, 7}, {3, 8}, {4, 9}})},
        {"negative keys are ignored", "-1=7\n-0=3\n", defaultsWith({{0, 3}})},
        {"keys beyond 32 bits are not wrapped",
         "4294967297=3\n-4294967295=4\n18446744073709551617=2\n", defaultsWith({})},
        {"values with blanks, tails, exponents and hex", "1=  7.5abc\n2=1e0\n3=0x8\n5=.5\n",
         defaultsWith({{1, 7.5}, {2, 1}, {3, 8}, {5, 0.5}})},
        {"carriage returns", "1=7.5\r\n2=2\r\n", defaultsWith({{1, 7.5}, {2, 2}})},
        {"decimal comma stops the number", "1=7,5\n", defaultsWith({{1, 7}})},
        {"second = belongs to the value", "1=2=3\n", defaultsWith({{1, 2}})},
        {"binary noise", std::string("\x01\x02=\x80\n\xfe\xff\n", 8), defaultsWith({})},
        {"no usable line", "garbage\n", defaultsWith({})},
        {"empty", "", defaultsWith({})},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start away from the defaults so that "takes its default" is visible.
        for (clap_id id = 0; id < NUM_PARAMS; ++id) set(id, id == 8 ? 1 : 3);
        // Even the empty and the unusable texts load successfully: they mean "all defaults" and
        // are not errors.
        EXPECT_TRUE(load(c.text));
        EXPECT_EQ(values(), c.expect);
    }
}

TEST_F(HostTest, LoadsTheSameWhateverTheReadSize)
{
    // 28 bytes, with no line feed at the end. At 7 bytes per read the pieces end inside numbers:
    // "0=2\n1=7" is followed by ".25\n3=n", so a loader that parsed each piece by itself would
    // read 7 for id 1. The larger sizes deliver the whole text at once.
    const std::string text = "0=2\n1=7.25\n3=nan\n5=0.125\n8=1";
    for (uint64_t perRead : {1ull, 2ull, 3ull, 7ull, 255ull, 256ull, 257ull, 100000ull}) {
        SCOPED_TRACE(perRead);
        set(1, 1);
        InStream in(text);
        in.maxPerRead = perRead;
        ASSERT_TRUE(stateExt().load(inst.plugin, &in.stream));
        EXPECT_EQ(values(), defaultsWith({{0, 2}, {1, 7.25}, {5, 0.125}, {8, 1}}));
        // The loader has to read on to the end of the stream, whatever the size of the pieces.
        EXPECT_EQ(in.position, text.size());
    }
}

TEST_F(HostTest, ReadErrorFailsTheLoadAndChangesNothing)
{
    // Only a read returning 0 ends the stream; a negative one is an error, whatever
    // came before it, and the values the user had stay as they were.
    const std::string text = "1=7.5\n2=3.25\n4=9\n";
    // The offsets decide what has arrived before the error. 14 bytes are two whole lines and the
    // "4" of the third; 11 bytes end after "2=3.2", which would pass for a complete number. With
    // text.size() the whole text is there, and only the negative result in place of 0 tells the
    // loader that it failed.
    struct Case {
        const char* name;
        uint64_t errorAt;
        uint64_t perRead;
    } cases[] = {
        {"at the first read", 0, UINT64_MAX},
        {"after 14 bytes", 14, UINT64_MAX},
        {"inside a line, 4 bytes per read", 11, 4},
        {"after every byte, instead of the end", text.size(), UINT64_MAX},
        {"after every byte, one byte per read", text.size(), 1},
    };
    // These differ from the text in ids 1, 2 and 4, and from the defaults in others, so both a
    // partly applied load and a reset to the defaults would show.
    const std::vector<double> before = defaultsWith({{0, 4}, {2, 1.5}, {3, 9}, {8, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (clap_id id = 0; id < NUM_PARAMS; ++id) set(id, before[id]);
        InStream in(text);
        in.errorAt = c.errorAt;
        in.maxPerRead = c.perRead;
        EXPECT_FALSE(stateExt().load(inst.plugin, &in.stream));
        EXPECT_EQ(values(), before);
        EXPECT_EQ(in.position, c.errorAt) << "nothing is read after the error";
    }
    EXPECT_FALSE(runCallback(host, inst.plugin)) << "a failed load changed no value to rescan";
    std::lock_guard<std::mutex> g(host.lock);
    EXPECT_TRUE(host.rescans.empty());
}

TEST_F(HostTest, ALoadThatAppliesValuesAsksTheHostToRescanThem)
{
    // Returns a copy taken under the lock, so the comparisons below run without holding it.
    auto rescans = [&] {
        std::lock_guard<std::mutex> g(host.lock);
        return host.rescans;
    };
    const std::vector<clap_param_rescan_flags> none, once{CLAP_PARAM_RESCAN_VALUES};
    ASSERT_TRUE(load("1=7.5\n"));
    EXPECT_EQ(rescans(), none) << "not from inside the load: the host may not be ready for it";
    EXPECT_TRUE(runCallback(host, inst.plugin)) << "the load asks for a main-thread callback";
    EXPECT_EQ(rescans(), once) << "where the values are rescanned";
    EXPECT_FALSE(runCallback(host, inst.plugin));
    EXPECT_EQ(rescans(), once) << "one rescan per load";

    // Two loads before the host gets round to its callback: one rescan tells it all.
    ASSERT_TRUE(load("")) << "an empty state resets every value";
    ASSERT_TRUE(load("3=9\n"));
    EXPECT_TRUE(runCallback(host, inst.plugin));
    // The list has not been cleared since the first load, so it holds that load's rescan and a
    // single one for the two loads together.
    EXPECT_EQ(rescans(), (std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES,
                                                               CLAP_PARAM_RESCAN_VALUES}));

    // Refused loads change nothing and ask for nothing.
    {
        std::lock_guard<std::mutex> g(host.lock);
        host.rescans.clear();
    }
    // Remembers the count so far, because earlier loads have already made requests; the refused
    // loads must not add to it.
    const int requests = host.callbackRequests;
    InStream huge;
    huge.virtualSize = 70000;
    EXPECT_FALSE(stateExt().load(inst.plugin, &huge.stream));
    InStream failing("1=2\n");
    // The error comes after "1=2" has arrived, so a usable value is at hand and must still be
    // dropped.
    failing.errorAt = 3;
    EXPECT_FALSE(stateExt().load(inst.plugin, &failing.stream));
    EXPECT_EQ(host.callbackRequests, requests);
    EXPECT_FALSE(runCallback(host, inst.plugin));
    EXPECT_EQ(rescans(), none);

    // While processing too: the rescan still comes on the main thread.
    ASSERT_TRUE(activate(inst, 48000, 1, 64));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 64;
    process(inst, b);
    ASSERT_TRUE(load("2=1\n"));
    process(inst, b);
    EXPECT_TRUE(runCallback(host, inst.plugin));
    // The list was cleared before the refused loads, so this one entry belongs to the load made
    // during processing.
    EXPECT_EQ(rescans(), once);
    EXPECT_EQ(value(2), 1.0);
}

TEST_F(HostTest, RefusesOversizedStatesAndChangesNothing)
{
    // The limit is inclusive: 65536 bytes load, 65537 do not. The rows with small reads check that
    // the total is counted across reads and not per read.
    struct Case {
        const char* name;
        uint64_t size;
        uint64_t perRead;
        bool accepted;
    } cases[] = {
        {"exactly 64 KiB", 65536, UINT64_MAX, true},
        {"64 KiB and one byte", 65537, UINT64_MAX, false},
        {"64 KiB and one byte, one byte per read", 65537, 1, false},
        {"70000 bytes", 70000, UINT64_MAX, false},
        {"a terabyte", 1ull << 40, UINT64_MAX, false},
        {"a terabyte, 3 bytes per read", 1ull << 40, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(1, 2.5);
        set(6, 9);
        InStream in;
        // The stream makes up its bytes from the pattern, so a terabyte needs no memory. At 8
        // bytes per repeat, 65536 bytes hold exactly 8192 whole repeats.
        in.virtualSize = c.size;
        in.pattern = "1=7.5\n\n\n";  // valid lines (8 bytes): only the size can be the reason
        in.maxPerRead = c.perRead;
        EXPECT_EQ(stateExt().load(inst.plugin, &in.stream), c.accepted);
        if (c.accepted) {
            // Id 6 was set to 9 and is not in the text, so an accepted load puts it back to its
            // default.
            EXPECT_EQ(values(), defaultsWith({{1, 7.5}}));
        } else {
            EXPECT_EQ(values(), defaultsWith({{1, 2.5}, {6, 9}}));
        }
        // the loader stops soon after the limit instead of reading everything
        EXPECT_LE(in.position, 65536u + 4096u);
    }
}

TEST_F(HostTest, SavesThroughAStreamTakingOneByteAtATime)
{
    set(1, 0.1);
    const std::string whole = save();
    OutStream slow;
    slow.maxPerWrite = 1;
    ASSERT_TRUE(stateExt().save(inst.plugin, &slow.stream));
    EXPECT_EQ(slow.bytes, whole);
    // One call per byte: after a short write the save goes on at the first byte not yet taken,
    // without repeating or skipping one.
    EXPECT_EQ(uint64_t(slow.writes), whole.size());
}

TEST_F(HostTest, SaveFailsWhenTheStreamRefuses)
{
    // Both 0 and negative results count as a refusal; -7 makes sure that the test is not for -1
    // alone.
    for (int64_t refusal : {int64_t(0), int64_t(-1), int64_t(-7)}) {
        // 0 refuses the first byte and 35 the last of the 36, so a save that lacks just its final
        // line feed must fail too.
        for (uint64_t from : {0ull, 1ull, 10ull, 35ull}) {
            SCOPED_TRACE(std::to_string(refusal) + " from byte " + std::to_string(from));
            OutStream out;
            out.refusal = refusal;
            out.refuseFrom = from;
            out.maxPerWrite = 4;
            EXPECT_FALSE(stateExt().save(inst.plugin, &out.stream));
            EXPECT_EQ(out.bytes, DEFAULT_STATE.substr(0, from)) << "what was accepted stays written";
            // Up to from / 4 full writes, perhaps a shorter one up to the refusal point, and the
            // refused call. From byte 10 that is 4 + 4 + 2 bytes and one refusal: 4 calls, which
            // is 10 / 4 + 2.
            EXPECT_LE(out.writes, int(from / 4) + 2) << "no retry after a refusal";
        }
    }
}

TEST_F(HostTest, StreamsThatOverstateTheirCountsAreNotTrusted)
{
    // A read that claims more bytes than it was asked for, and a write that claims to
    // have taken more than it was given: the plugin must neither read nor copy past its
    // own buffers (the sanitizer build watches) and must finish.
    struct Liar {
        std::string text;
        size_t at = 0;
    } liar{"1=7.5\n2=2\n"};
    clap_istream_t in{};
    in.ctx = &liar;
    // A lambda without captures converts to the C function pointer the stream wants; its state
    // travels through ctx.
    in.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto l = static_cast<Liar*>(s->ctx);
        const size_t n = std::min<size_t>(size, l->text.size() - l->at);
        std::memcpy(buffer, l->text.data() + l->at, n);
        l->at += n;
        // The count is false only while there is text left. At the end it is an honest 0, so the
        // loader has a way to finish.
        return n ? int64_t(size) + 1000 : 0;
    };
    // The result is left open here; the value of id 1 shows that the bytes really delivered were
    // used.
    stateExt().load(inst.plugin, &in);
    EXPECT_EQ(value(1), 7.5);
    // What follows the delivered bytes in the plugin's buffer is not set by this stream, so the
    // test asks only that each value lies within its range.
    for (clap_id id = 0; id < NUM_PARAMS; ++id)
        EXPECT_TRUE(value(id) >= 0 && value(id) <= qrvtest::MAXIMA[id]) << id;

    std::string written;
    clap_ostream_t out{};
    out.ctx = &written;
    out.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        // Takes at most 5 bytes but claims four times what was offered: for 36 bytes offered, 144.
        // A save that added this to its position unchecked would land far behind its text.
        const uint64_t n = std::min<uint64_t>(size, 5);
        static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buffer), n);
        return int64_t(size) * 4;
    };
    stateExt().save(inst.plugin, &out);
    EXPECT_LE(written.size(), DEFAULT_STATE.size());
}

TEST_F(HostTest, StateMovesWhileTheInstanceProcesses)
{
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 256;
    process(inst, b);
    ASSERT_TRUE(load("0=3\n1=8.5\n"));
    process(inst, b);
    // The load is made between two blocks, and its values must still stand after the next one has
    // run.
    EXPECT_EQ(values(), defaultsWith({{0, 3}, {1, 8.5}}));
    InputEvents in;
    addParamValue(in, 2, 1.5);
    process(inst, b, &in);
    // Id 2 was changed by an event inside a block, not by a load, so the saved text has to pick up
    // what processing received.
    EXPECT_EQ(save(), "0=3\n1=8.5\n2=1.5\n3=5\n4=5\n5=5\n6=5\n7=5\n8=0\n");
}

// ---- a host running under a locale with a decimal comma ----

// Switches the whole process to a locale that writes 7,25 and restores "C" afterwards.
// Uses an installed one when there is; otherwise compiles de_DE.UTF-8 from the system's
// locale sources into a scratch directory (LOCPATH), which needs no root.
class CommaLocale {
public:
    // If no locale can be set, nothing is thrown and name() stays empty; the user of the class
    // must check it.
    CommaLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"})
            if (use(name)) return;
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("qrv-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            // Has to come before the next setlocale call, which looks for compiled locales under
            // this path.
            setenv("LOCPATH", dir_.c_str(), 1);
            if (use("de_DE.UTF-8")) return;
        }
    }
    ~CommaLocale()
    {
        // Leaves the locale before its files are removed. dir_ is empty when an installed locale
        // served, and then there is nothing to clean up.
        std::setlocale(LC_ALL, "C");
        if (!dir_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            // The overload with an error code reports a failed removal without throwing, which a
            // destructor must not do.
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    const std::string& name() const { return name_; }

private:
    // Tries one locale for the whole process. A name that exists but writes a full stop is undone
    // by going back to "C", so a failed try leaves no foreign locale behind; name_ is set on
    // success alone.
    bool use(const char* n)
    {
        if (!std::setlocale(LC_ALL, n)) return false;
        if (std::localeconv()->decimal_point[0] != ',') {
            std::setlocale(LC_ALL, "C");
            return false;
        }
        name_ = n;
        return true;
    }
    std::string name_;
    std::filesystem::path dir_;
};

TEST_F(HostTest, DecimalCommaLocaleChangesNeitherTheTextNorTheValues)
{
    const double v[NUM_PARAMS] = {2.4, 7.25, 0.1, 1.0 / 3, 9.5, 0.5, 2.3, 6.02e-7, 0.75};
    for (clap_id id = 0; id < NUM_PARAMS; ++id) set(id, v[id]);
    // Must be saved before the locale changes, as it is the reference for the text saved under the
    // comma.
    const std::string inC = save();
    ASSERT_NE(inC.find("1=7.25\n"), std::string::npos) << inC;

    // Lives to the end of the test, so everything below runs under the comma; its destructor
    // restores "C" even when an ASSERT leaves early.
    CommaLocale comma;
    ASSERT_FALSE(comma.name().empty())
        << "no locale with a decimal comma could be set or built (install 'locales')";
    char probe[16];
    // Proves that the C library's formatting has switched. Without this the test could pass with
    // no comma in play.
    std::snprintf(probe, sizeof probe, "%.2f", 7.25);
    ASSERT_STREQ(probe, "7,25") << "the process now formats with a comma";

    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 256;
    process(inst, b);
    EXPECT_EQ(save(), inC) << comma.name();
    process(inst, b);

    // Back in: every value bit-identical, and a full stop still separates the decimals.
    for (clap_id id = 0; id < NUM_PARAMS; ++id) set(id, DEFAULTS[id]);
    ASSERT_TRUE(load(inC));
    process(inst, b);
    for (clap_id id = 0; id < NUM_PARAMS; ++id)
        EXPECT_TRUE(sameBits(value(id), v[id])) << "id " << id << " " << value(id);
    ASSERT_TRUE(load("1=7.5\n2=7,5\n"));
    EXPECT_EQ(value(1), 7.5);
    // The number ends at the comma, so "7,5" gives 7, as it does under the "C" locale.
    EXPECT_EQ(value(2), 7.0) << "a comma is no decimal separator in the state";

    // The host's own texts follow the host's locale both ways, so they still round-trip.
    const std::string shown = text(1, 7.5);
    double back = 0;
    ASSERT_TRUE(params().text_to_value(inst.plugin, 1, shown.c_str(), &back));
    EXPECT_EQ(back, 7.5) << shown;
}

}  // namespace
