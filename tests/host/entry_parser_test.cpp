// The shared entry parser against payload arrays made here: sound ones read
// back whole however the input arrives, each kind of damage found and named.
#include "format/entry_parser.h"
#include "format/entry_stream.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <functional>

namespace {

// One frame holding `content`, with the content checksum.
std::string compress(const std::string& content) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // zstd writes no content checksum by default, and without one a flipped byte in an
    // uncompressed block would pass unnoticed.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t size =
        ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return frame;
}

// A frame whose content lies in raw blocks, with the given window descriptor.
std::string raw_frame(const std::string& content, unsigned char window_descriptor) {
    std::string frame("\x28\xB5\x2F\xFD\x00", 5);
    frame.push_back(static_cast<char>(window_descriptor));
    // A zstd block header is three bytes, low byte first: the size from bit 3 up, the type in bits
    // 1 and 2, zero for raw, and bit 0 set on the last block. Ten bytes of content give 10 * 8 + 1
    // = 81.
    uint32_t header = static_cast<uint32_t>(content.size() << 3) | 1;
    for (int i = 0; i < 3; ++i)
        frame.push_back(static_cast<char>((header >> (8 * i)) & 0xFF));
    return frame + content;
}

// Noise that does not compress, so that a flipped byte changes only content.
std::string noise(size_t size) {
    std::string bytes;
    for (uint32_t x = 7; bytes.size() < size;) {
        // The seed is fixed, so runs see the same bytes. The unsigned product wraps by definition,
        // and the output starts at bit 16 because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245 + 12345;
        bytes.push_back(static_cast<char>(x >> 16));
    }
    return bytes;
}

struct Entry {
    std::u16string name;
    std::string content;
};

std::string entry_stream(const std::vector<Entry>& entries) {
    std::string stream;
    for (const Entry& entry : entries)
        append_entry(stream, entry.name, entry.content);
    append_end_marker(stream);
    return stream;
}

struct ReadBack {
    std::vector<Entry> entries;
    PayloadFault fault = PayloadFault::none;
};

// Reads `array` handing the parser at most `piece` bytes per input call and
// taking content `chunk` bytes at a time.
ReadBack read_back(const std::string& array, size_t piece = 1 << 20, size_t chunk = 4096) {
    size_t at = 0;
    PayloadEntryReader reader([&](unsigned char* buffer, size_t capacity) {
        // The smallest of the parser's room, the piece and what is left. At the end of the array
        // this is 0, which tells the parser that the input is over.
        size_t count = std::min({capacity, piece, array.size() - at});
        std::copy_n(array.data() + at, count, buffer);
        at += count;
        return count;
    });
    ReadBack result;
    std::u16string name;
    uint64_t size = 0;
    std::vector<char> buffer(chunk);
    while (reader.next_entry(name, size)) {
        Entry entry{name, {}};
        // A result of 0 ends the content but can also follow a fault, so the size is compared only
        // when there is none.
        while (size_t got = reader.read_content(buffer.data(), buffer.size()))
            entry.content.append(buffer.data(), got);
        if (reader.fault() == PayloadFault::none) {
            EXPECT_EQ(entry.content.size(), size) << "entry " << result.entries.size();
        }
        // An entry is kept even when its content broke off, so the result counts entries whose
        // header was read, not entries read whole.
        result.entries.push_back(entry);
    }
    // The loop ends both at a sound end and at damage; only the fault tells them apart.
    result.fault = reader.fault();
    return result;
}

// At 300000 bytes big.bin needs at least three zstd blocks, which hold 128 KiB at most. The damage
// cases rely on its being the third entry and making up most of the stream.
const std::vector<Entry> sample = {
    {u"app.dll", "MZ module"},
    {u"empty.txt", ""},
    {u"data\\big.bin", noise(300000)},
    {u"\u00fcber\\\U0001D11E.txt", "clef"},
    {std::u16string(1023, u'n'), "longest name"},
};

TEST(EntryParser, ReadsEveryEntryHoweverTheInputArrives) {
    std::string array = make_payload_array(compress(entry_stream(sample)));
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
        // Single bytes of input go with three bytes of content per call, so that headers and
        // content are both split at awkward places.
        ReadBack result = read_back(array, piece, piece == 1 ? 3 : 65536);
        EXPECT_EQ(result.fault, PayloadFault::none) << "piece " << piece;
        ASSERT_EQ(result.entries.size(), sample.size()) << "piece " << piece;
        for (size_t i = 0; i < sample.size(); ++i) {
            EXPECT_TRUE(result.entries[i].name == sample[i].name) << i;
            EXPECT_TRUE(result.entries[i].content == sample[i].content) << i;
        }
    }
}

TEST(EntryParser, SkipsContentThatIsNotRead) {
    std::string array = make_payload_array(compress(entry_stream(sample)));
    size_t at = 0;
    PayloadEntryReader reader([&](unsigned char* buffer, size_t capacity) {
        size_t count = std::min(capacity, array.size() - at);
        std::copy_n(array.data() + at, count, buffer);
        at += count;
        return count;
    });
    std::u16string name;
    uint64_t size = 0;
    std::vector<std::u16string> names;
    char first[2];
    while (reader.next_entry(name, size)) {
        names.push_back(name);
        if (size > 0) {
            // At most two bytes are taken from an entry; next_entry must pass over the rest itself
            // to find the next header.
            EXPECT_EQ(reader.read_content(first, sizeof first), std::min<uint64_t>(2, size));
        }
    }
    EXPECT_EQ(reader.fault(), PayloadFault::none);
    ASSERT_EQ(names.size(), sample.size());
    EXPECT_TRUE(names[2] == u"data\\big.bin");
}

TEST(EntryParser, EmptyEntryStreamHoldsNoEntries) {
    ReadBack result = read_back(make_payload_array(compress(entry_stream({}))));
    EXPECT_EQ(result.fault, PayloadFault::none);
    EXPECT_TRUE(result.entries.empty());
}

TEST(EntryParser, AcceptsTheLargestWindowAndEightFillBytes) {
    // In a zstd window descriptor the upper five bits are an exponent added to 10 and the lower
    // three add eighths: 0x88 gives 2^(10 + 17) bytes, or 128 MiB. The 0x89 used further down asks
    // for 144 MiB and is refused.
    std::string frame = raw_frame(entry_stream({{u"a", "x"}}), 0x88);
    std::string array = make_payload_array(frame);
    ReadBack result = read_back(array);
    EXPECT_EQ(result.fault, PayloadFault::none);
    ASSERT_EQ(result.entries.size(), 1u);

    // A frame ending at a multiple of 8 may be followed by eight fill bytes.
    std::string stream = entry_stream({{u"a", std::string(6, 'x')}});
    std::string aligned = raw_frame(stream, 0x88);
    // The six content bytes are chosen to make this hold; another length of name or content could
    // void the case.
    ASSERT_EQ((3 + aligned.size()) % 8, 0u);
    // Put together by hand, because payload_array_tail gives no fill to a frame that already ends
    // at a multiple of 8.
    std::string padded = "MRV" + aligned + std::string(8, '\0');
    uint64_t marker = padded.size();
    for (int i = 0; i < 8; ++i)
        padded.push_back(static_cast<char>(marker >> (8 * i)));
    EXPECT_EQ(read_back(padded).fault, PayloadFault::none);
}

struct Damage {
    const char* label;
    // A function, so that an array is built when its case runs and not while the table is set up.
    std::function<std::string()> array;
    PayloadFault fault;
    size_t entries_before; // entries read before the fault showed
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.label;
}

std::string with_marker_changed(std::string array, char value) {
    array[array.size() - 8] = value;
    return array;
}

const Damage damages[] = {
    {"WrongMagic",
     [] {
         std::string array = make_payload_array(compress(entry_stream(sample)));
         array[2] = 'X';
         return array;
     },
     PayloadFault::no_magic, 0},
    {"ShorterThanTheMagic", [] { return std::string("MR"); }, PayloadFault::no_magic, 0},
    // The content is noise in raw blocks: only the checksum shows a flip in
    // it. The decoder checks it as it decodes the last block, which holds
    // the end of big.bin, before that block's content is handed out.
    {"FlippedContentByte",
     [] {
         std::string frame = compress(entry_stream(sample));
         // The noise of big.bin makes up nearly the whole frame, so the middle byte lies in it.
         // Its name is read before the fault shows, which makes it the third entry counted.
         frame[frame.size() / 2] = static_cast<char>(~frame[frame.size() / 2]);
         return make_payload_array(frame);
     },
     PayloadFault::damaged_frame, 3},
    {"FlippedChecksum",
     [] {
         std::string frame = compress(entry_stream(sample));
         frame[frame.size() - 1] = static_cast<char>(~frame[frame.size() - 1]);
         return make_payload_array(frame);
     },
     PayloadFault::damaged_frame, 3},
    {"WindowAboveTheLimit",
     [] {
         return make_payload_array(raw_frame(entry_stream({{u"a", "x"}}), 0x89));
     },
     PayloadFault::damaged_frame, 0},
    {"FrameCutShort",
     [] {
         std::string frame = compress(entry_stream(sample));
         // The cut takes the checksum and part of the last block, so big.bin is begun but the
         // entry after it is never reached.
         return make_payload_array(frame.substr(0, frame.size() - 100));
     },
     PayloadFault::truncated_frame, 3},
    {"NoEndMarker",
     [] {
         std::string stream = entry_stream(sample);
         // The end marker takes two bytes. The frame around the shortened stream is whole, so the
         // fault is in the entries, not the frame.
         stream.resize(stream.size() - 2);
         return make_payload_array(compress(stream));
     },
     PayloadFault::truncated_entries, sample.size()},
    {"SizeBeyondTheStream",
     [] {
         std::string stream;
         append_entry_header(stream, u"a.txt", 1000);
         // Five bytes follow a header that promises 1000. The entry still counts, as its header
         // was read.
         stream += "short";
         return make_payload_array(compress(stream));
     },
     PayloadFault::truncated_entries, 1},
    {"NameOf1024Units",
     [] {
         return make_payload_array(compress(entry_stream({{std::u16string(1024, u'n'), ""}})));
     },
     PayloadFault::name_too_long, 0},
    {"BytesAfterTheEndMarker",
     [] {
         return make_payload_array(compress(entry_stream({{u"a", "x"}}) + "zz"));
     },
     PayloadFault::data_after_end, 1},
    {"LengthMarkerWrong",
     [] { return with_marker_changed(make_payload_array(compress(entry_stream({}))), 1); },
     PayloadFault::bad_tail, 0},
    {"FillNotZero",
     [] {
         std::string frame = compress(entry_stream({}));
         std::string array = make_payload_array(frame);
         // The last eight bytes are the marker, so equality here means there is no fill. The
         // returned text lacks the magic and yields a different fault, so the case fails openly
         // instead of altering the marker.
         if (array.size() - 8 == 3 + frame.size())
             return std::string("frame ends at a multiple of 8: no fill to damage");
         array[3 + frame.size()] = 1;
         return array;
     },
     PayloadFault::bad_tail, 0},
    {"SecondFrameAfterTheFirst",
     [] {
         std::string frame = compress(entry_stream({}));
         // The marker is right for the combined length; the damage is that the bytes after the
         // first frame are not its tail.
         return make_payload_array(frame + frame);
     },
     PayloadFault::bad_tail, 0},
    {"NoTail", [] { return "MRV" + compress(entry_stream({})); }, PayloadFault::bad_tail, 0},
};

class EntryParserDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(EntryParserDamage, IsFoundAndNamed) {
    ReadBack result = read_back(GetParam().array());
    EXPECT_EQ(result.fault, GetParam().fault);
    EXPECT_EQ(result.entries.size(), GetParam().entries_before);
    EXPECT_STRNE(describe_payload_fault(result.fault), "");
}

// Labels become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EntryParserDamage, ::testing::ValuesIn(damages),
                         [](const auto& test) { return std::string(test.param.label); });

} // namespace
