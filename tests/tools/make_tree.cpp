// onefile-make-tree: writes a deterministic payload tree for the benchmarks
// and for the tests that need a large one: a mix of text, structured binary
// and incompressible files in nested directories. The same options always
// give the same tree, byte for byte.
//
//   onefile-make-tree --files N --dirs D --bytes B [--min-size S] [--max-size S]
//                     [--seed X] OUTPUT_DIR
//
// Sizes are drawn log-uniformly between the two bounds and then scaled so
// that they add up to about B. Of the bytes, about a sixth is incompressible
// (noise, like images or archives), the rest text and binary records, so that
// a strong compressor gets the whole to about a third.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "onefile-make-tree: %s\n", message.c_str());
    std::exit(1);
}

// xorshift64*: small, fast and the same on every host.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, bound).
    uint64_t below(uint64_t bound) { return bound ? next() % bound : 0; }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Pronounceable words from syllables; the vocabulary of the text files and
// the source of file and directory names.
std::vector<std::string> make_vocabulary(Random& random, size_t count) {
    static const char* const syllables[] = {
        "ka",  "lo",  "mi",  "ne",   "ra", "to", "vi", "su", "an", "el", "or", "us", "ter", "con",
        "pre", "dis", "ing", "ment", "ly", "er", "st", "al", "ex", "in", "re", "de", "co",  "ma",
        "pa",  "ta",  "ri",  "no",   "ve", "sa", "li", "po", "da", "fe", "gu", "ho"};
    constexpr size_t syllable_count = sizeof syllables / sizeof syllables[0];
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string word;
        size_t parts = 1 + random.below(4);
        for (size_t i = 0; i < parts; ++i)
            word += syllables[random.below(syllable_count)];
        words.push_back(word);
    }
    return words;
}

// A word index with a Zipf-like bias toward the first words.
size_t pick_word(Random& random, size_t count) {
    double u = random.unit();
    return std::min(count - 1, static_cast<size_t>(u * u * u * u * static_cast<double>(count)));
}

enum class Kind { text, records, noise };

// Lines of words with indentation and punctuation, like source or prose. A
// third of the lines repeat a recent line with one word changed, as idioms
// repeat in source files.
void fill_text(std::string& out, size_t size, Random& random,
               const std::vector<std::string>& words) {
    static const char* const punctuation[] = {" ",  " ",   " ",  " ",  ", ", ". ",  "(",
                                              ") ", " = ", "; ", ": ", "_",  " -> "};
    constexpr size_t recent_capacity = 64;
    std::vector<std::string> recent;
    std::string line;
    while (out.size() < size) {
        line.clear();
        if (recent.size() == recent_capacity && random.below(3) == 0) {
            line = recent[random.below(recent_capacity)];
            size_t at = line.find(' ', random.below(line.size()));
            if (at != std::string::npos)
                line.insert(at + 1, words[pick_word(random, words.size())] + " ");
        } else {
            line.append(4 * random.below(4), ' ');
            size_t line_end = 30 + random.below(70);
            while (line.size() < line_end) {
                line += words[pick_word(random, words.size())];
                line += punctuation[random.below(sizeof punctuation / sizeof punctuation[0])];
            }
            if (random.below(8) == 0)
                line += std::to_string(random.below(1000));
        }
        if (recent.size() < recent_capacity)
            recent.push_back(line);
        else
            recent[random.below(recent_capacity)] = line;
        out += line;
        out += '\n';
    }
    out.resize(size);
}

// Fixed-size records: an increasing id and time stamp, a type code that
// seldom changes, a slowly moving measurement and, in one record of eight, an
// 8-byte hash that does not compress.
void fill_records(std::string& out, size_t size, Random& random) {
    uint32_t id = static_cast<uint32_t>(random.below(1000000));
    uint32_t time = 1600000000u + static_cast<uint32_t>(random.below(100000000));
    float value = static_cast<float>(random.below(1000));
    uint16_t type = 0;
    while (out.size() < size) {
        unsigned char record[32] = {};
        id += 1;
        time += static_cast<uint32_t>(random.below(60));
        value += static_cast<float>(random.below(21)) * 0.25f - 2.5f;
        if (random.below(8) == 0)
            type = static_cast<uint16_t>(random.below(6));
        uint64_t hash = random.below(8) == 0 ? random.next() : 0;
        std::memcpy(record, &id, 4);
        std::memcpy(record + 4, &time, 4);
        std::memcpy(record + 8, &value, 4);
        std::memcpy(record + 12, &type, 2);
        std::memcpy(record + 16, &hash, 8);
        out.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    out.resize(size);
}

void fill_noise(std::string& out, size_t size, Random& random) {
    while (out.size() < size) {
        uint64_t value = random.next();
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    out.resize(size);
}

void write_file(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        fail("cannot write " + path);
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0)
        fail("cannot write " + path);
}

void make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0)
        fail("cannot create " + path + " (it must not exist yet)");
}

uint64_t parse_size(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    std::string unit = end;
    double scale = unit.empty()  ? 1
                   : unit == "K" ? 1 << 10
                   : unit == "M" ? 1 << 20
                   : unit == "G" ? 1 << 30
                                 : 0;
    if (end == text.c_str() || scale == 0 || value < 0)
        fail("bad size " + text);
    return static_cast<uint64_t>(value * scale);
}

} // namespace

int main(int argc, char** argv) {
    uint64_t files = 1000, directories = 50, bytes = 120ull << 20;
    uint64_t min_size = 200, max_size = 8ull << 20, seed = 1;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value after " + option);
            return argv[++i];
        };
        if (option == "--files")
            files = parse_size(value());
        else if (option == "--dirs")
            directories = parse_size(value());
        else if (option == "--bytes")
            bytes = parse_size(value());
        else if (option == "--min-size")
            min_size = parse_size(value());
        else if (option == "--max-size")
            max_size = parse_size(value());
        else if (option == "--seed")
            seed = parse_size(value());
        else if (option.rfind("--", 0) == 0 || !output.empty())
            fail("unknown argument " + option);
        else
            output = option;
    }
    if (output.empty() || files == 0 || directories == 0 || min_size == 0 || max_size < min_size)
        fail("usage: onefile-make-tree --files N --dirs D --bytes B [--min-size S] [--max-size S] "
             "[--seed X] OUTPUT_DIR");

    Random random(seed);
    std::vector<std::string> words = make_vocabulary(random, 3000);

    // Directory 0 is the output itself; each further one hangs below an
    // earlier one, mostly near the top.
    make_directory(output);
    std::vector<std::string> paths = {output};
    for (uint64_t d = 1; d < directories; ++d) {
        size_t parent = static_cast<size_t>(random.below(std::min<uint64_t>(d, 1 + d / 3)));
        std::string path =
            paths[parent] + "/" + words[random.below(words.size())] + "_" + std::to_string(d);
        make_directory(path);
        paths.push_back(path);
    }

    std::vector<double> weights(files);
    double total_weight = 0;
    double low = std::log(static_cast<double>(min_size));
    double high = std::log(static_cast<double>(max_size));
    for (double& weight : weights) {
        weight = std::exp(low + (high - low) * random.unit());
        total_weight += weight;
    }

    static const char* const text_extensions[] = {".txt", ".py", ".json", ".xml", ".cfg"};
    static const char* const record_extensions[] = {".dat", ".bin", ".idx"};
    static const char* const noise_extensions[] = {".png", ".zip", ".pak"};
    uint64_t written = 0;
    uint64_t kind_bytes[3] = {};
    std::string content;
    for (uint64_t f = 0; f < files; ++f) {
        uint64_t size = std::clamp<uint64_t>(
            static_cast<uint64_t>(weights[f] / total_weight * static_cast<double>(bytes)), 0,
            bytes);
        // Each file takes the kind that is furthest below its share of the
        // bytes: a sixth noise, the rest text and records in equal parts.
        static const double shares[] = {0.42, 0.42, 0.16};
        size_t kind_index = 0;
        double largest_gap = -1;
        for (size_t k = 0; k < 3; ++k) {
            double gap = shares[k] * static_cast<double>(written + size) -
                         static_cast<double>(kind_bytes[k]);
            if (gap > largest_gap) {
                largest_gap = gap;
                kind_index = k;
            }
        }
        kind_bytes[kind_index] += size;
        Kind kind = static_cast<Kind>(kind_index);
        const char* extension = kind == Kind::text      ? text_extensions[random.below(5)]
                                : kind == Kind::records ? record_extensions[random.below(3)]
                                                        : noise_extensions[random.below(3)];
        std::string path = paths[random.below(paths.size())] + "/" +
                           words[random.below(words.size())] + "_" + std::to_string(f) + extension;
        content.clear();
        content.reserve(size);
        if (kind == Kind::text)
            fill_text(content, size, random, words);
        else if (kind == Kind::records)
            fill_records(content, size, random);
        else
            fill_noise(content, size, random);
        write_file(path, content);
        written += size;
    }
    std::printf(
        "%llu files in %llu directories, %llu bytes\n", static_cast<unsigned long long>(files),
        static_cast<unsigned long long>(directories), static_cast<unsigned long long>(written));
    return 0;
}
