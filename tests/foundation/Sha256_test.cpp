/*
 * Tests the SHA-256 code against reference digests, both in one call and fed in awkward pieces,
 * once for each compression engine the CPU can run. Further tests compare the portable and
 * instruction-based compressors on random data. They also check sha256_process on one hand-padded
 * block, the two-word byte count kept by AddToCount, and that sha256_finish writes the bit length
 * from both count words. Engine tests force an engine, then go back to kAuto so later tests run on
 * the automatic choice.
 */
#include "foundation/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/detail/Sha256Compress.h"

namespace {

// Feeds each piece size through sha256_update, then whatever is left in one last call; the pieces
// must not sum to more than the message length, or the final size underflows.
std::string HexOfStream(const std::string& message, const std::vector<size_t>& pieces) {
    sha256_context context;
    sha256_starts(&context);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message.data());
    size_t offset = 0;
    for (size_t piece : pieces) {
        sha256_update(&context, bytes + offset, piece);
        offset += piece;
    }
    sha256_update(&context, bytes + offset, message.size() - offset);
    uint8_t digest[32];
    sha256_finish(&context, digest);
    return Sha256DigestToHex(digest);
}

// Splits `length` bytes into pieces of 0, 1, 0, 55, 56, 63, 64, 65 and 1
// bytes (cut short at the end); HexOfStream feeds whatever is left at once.
std::vector<size_t> AwkwardPieces(size_t length) {
    std::vector<size_t> pieces;
    // Sizes around the 55/56-byte padding edge and the 64-byte block, with empty calls between.
    // For length 100 the pieces are 0, 1, 0, 55, 44 and then zeros, so nothing is left for the
    // final call.
    for (size_t piece : {0, 1, 0, 55, 56, 63, 64, 65, 1}) {
        const size_t take = std::min(piece, length);
        pieces.push_back(take);
        length -= take;
    }
    return pieces;
}

// Runs each test once per compression engine this CPU can run, and puts the
// process back on the automatic choice afterwards.
class Sha256Engine : public ::testing::TestWithParam<ESha256Engine> {
protected:
    void SetUp() override {
        // Sha256SelectEngine returns false when the engine cannot run on this CPU, and the test is
        // skipped instead of failing.
        if (!Sha256SelectEngine(GetParam())) {
            GTEST_SKIP() << "this CPU has no SHA instructions";
        }
    }
    // Restores the automatic engine so a forced choice does not carry into the tests that follow.
    void TearDown() override { ASSERT_TRUE(Sha256SelectEngine(ESha256Engine::kAuto)); }
};

TEST_P(Sha256Engine, MatchesReferenceDigests) {
    struct Case {
        const char* name;
        std::string message;
        const char* hex;
    };
    const Case kCases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448-bit two-block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896-bit",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Lengths around the padding boundary: from 56 bytes on, the length
        // no longer fits in the last block.
        {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {"128 a", std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hex, Sha256Hex(c.message.data(), c.message.size()));
        // The same message fed in awkward pieces, including empty ones.
        EXPECT_EQ(c.hex, HexOfStream(c.message, AwkwardPieces(c.message.size())));
    }
}

TEST_P(Sha256Engine, ProcessCompressesOneBlockFromTheInitialValue) {
    // "abc" padded by hand into one block: sha256_process alone must give
    // the standard's chaining values.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    // The last byte is the low byte of the big-endian 64-bit bit length, 3 bytes being 24 bits;
    // the 0x80 after 'c' ends the message, and every other byte is zero from the initializer.
    block[63] = 24;  // length in bits
    sha256_context context;
    sha256_starts(&context);
    sha256_process(&context, block);
    // The whole message fits in this one block, so the state after it already equals the "abc"
    // digest from the reference table.
    const uint64_t kExpected[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                   0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(kExpected[i], context.state[i]) << "word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AllEngines, Sha256Engine,
                         ::testing::Values(ESha256Engine::kPortable, ESha256Engine::kShaInstructions),
                         [](const ::testing::TestParamInfo<ESha256Engine>& info) {
                             // Names the two instances Portable and ShaInstructions in the test
                             // output.
                             return info.param == ESha256Engine::kPortable ? "Portable" : "ShaInstructions";
                         });

TEST(Sha256Engines, AgreeOnRandomMessagesFedInRandomPieces) {
    if (!Sha256CpuHasShaInstructions()) {
        GTEST_SKIP() << "this CPU has no SHA instructions";
    }
    // A fixed seed gives the same messages on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        const size_t length = std::uniform_int_distribution<size_t>(0, 1000)(random);
        std::string message(length, '\0');
        for (char& ch : message) {
            ch = static_cast<char>(byte(random));
        }
        std::vector<size_t> pieces;
        for (size_t left = length; left != 0;) {
            // Pieces of 0 to 150 bytes, cut to what is left, so empty calls and pieces spanning
            // several blocks both occur; the loop ends only when the pieces cover the message
            // exactly.
            const size_t piece = std::min(left, std::uniform_int_distribution<size_t>(0, 150)(random));
            pieces.push_back(piece);
            left -= piece;
        }
        SCOPED_TRACE("length " + std::to_string(length) + ", pieces " + std::to_string(pieces.size()));

        ASSERT_TRUE(Sha256SelectEngine(ESha256Engine::kPortable));
        const std::string portableWhole = Sha256Hex(message.data(), message.size());
        const std::string portablePieces = HexOfStream(message, pieces);
        ASSERT_TRUE(Sha256SelectEngine(ESha256Engine::kShaInstructions));
        const std::string instructionsWhole = Sha256Hex(message.data(), message.size());
        const std::string instructionsPieces = HexOfStream(message, pieces);
        // Back on the automatic engine before the next round and at the end of the test.
        ASSERT_TRUE(Sha256SelectEngine(ESha256Engine::kAuto));

        EXPECT_EQ(portableWhole, portablePieces);
        EXPECT_EQ(portableWhole, instructionsWhole);
        EXPECT_EQ(portableWhole, instructionsPieces);
    }
}

TEST(Sha256Engines, CompressorsAgreeOnLongRunsOfBlocks) {
    if (!Sha256CpuHasShaInstructions()) {
        GTEST_SKIP() << "this CPU has no SHA instructions";
    }
    std::vector<uint8_t> data(64 * 257);
    std::mt19937 random(7);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(random());
    }
    // Both compressors start from the same arbitrary state, not the SHA-256 initial value, and
    // take 257 blocks in one call, so chaining across many blocks is compared directly.
    uint32_t portable[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t instructions[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sha256_detail::CompressPortable(portable, data.data(), 257);
    sha256_detail::CompressShaInstructions(instructions, data.data(), 257);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(portable[i], instructions[i]) << "word " << i;
    }
}

TEST(Sha256Count, StaysExactAcrossWrapsAndHugeCalls) {
    struct Case {
        uint64_t low, wraps, length;
        uint64_t expectLow, expectWraps;
    };
    // total is a low 32-bit word plus a count of 2^32 wraps. For example, 0xFFFFFFFF with 7 wraps
    // plus 0xFFFFFFFF makes 0x1FFFFFFFE, so low 0xFFFFFFFE with 8 wraps. Likewise 5 plus
    // 0x300000010 gives low 0x15, and wraps 2 + 3 = 5.
    const Case kCases[] = {
        {0, 0, 0, 0, 0},
        {0, 0, 64, 64, 0},
        {0xFFFFFFC0u, 0, 0x40, 0, 1},          // exactly reaches 2^32
        {0xFFFFFFC0u, 0, 0x41, 1, 1},
        {0xFFFFFFFFu, 7, 0xFFFFFFFFu, 0xFFFFFFFEu, 8},
        {0, 0, 0x100000000ull, 0, 1},          // one call of 4 GiB
        {5, 2, 0x300000010ull, 0x15, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.low) + " + " + std::to_string(c.length));
        uint64_t total[2] = {c.low, c.wraps};
        sha256_detail::AddToCount(total, c.length);
        EXPECT_EQ(c.expectLow, total[0]);
        EXPECT_EQ(c.expectWraps, total[1]);
    }
}

TEST(Sha256Finish, WritesTheBitLengthFromBothCountWords) {
    // A context that claims 2^32 + 3 bytes already absorbed: the padding must
    // carry 8 * (2^32 + 3) bits in its length field. Checked by hand-padding
    // the same state through sha256_process.
    sha256_context claimed;
    sha256_starts(&claimed);
    // One wrap plus 3 means 2^32 + 3 bytes so far, with the three bytes of the partial block
    // placed in the buffer.
    claimed.total[0] = 3;
    claimed.total[1] = 1;
    std::memcpy(claimed.buffer, "xyz", 3);
    // Copied before finishing, so the hand-padded path starts from the same chaining state.
    sha256_context byHand = claimed;
    uint8_t digest[32];
    sha256_finish(&claimed, digest);

    uint8_t block[64] = {'x', 'y', 'z', 0x80};
    const uint64_t bits = (0x100000000ull + 3) * 8;
    for (int i = 0; i < 8; ++i) {
        // Writes the bit length big-endian into the last eight bytes: 8 * (2^32 + 3) is
        // 0x800000018, so byte 59 gets 0x08 and byte 63 gets 0x18.
        block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    sha256_process(&byHand, block);
    for (int i = 0; i < 8; ++i) {
        // The digest is the state words in big-endian byte order, reassembled here so they can be
        // compared.
        const uint32_t word = static_cast<uint32_t>(byHand.state[i]);
        EXPECT_EQ(word, (uint32_t(digest[4 * i]) << 24) | (uint32_t(digest[4 * i + 1]) << 16) |
                            (uint32_t(digest[4 * i + 2]) << 8) | digest[4 * i + 3])
            << "word " << i;
    }
}

}  // namespace
