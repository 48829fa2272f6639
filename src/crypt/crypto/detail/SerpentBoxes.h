/*
 * Applies Serpent's eight 4-bit S-boxes and their inverses to 32 nibbles at a time, and checks
 * each program against the table kS while compiling. Each Box and InverseBox function reads its
 * four words through references and builds a chain of temporaries. It then writes four of those
 * temporaries back, so one call replaces the input planes with the output planes. kBoxes and
 * kInverseBoxes list the programs by box number. Computes runs one program on four fixed planes
 * that hold all sixteen inputs side by side, and AllBoxesComputeTheirTables pairs kBoxes[n] and
 * kInverseBoxes[n] with kS[n] for n from 0 to 7 under a static_assert.
 */
#pragma once
// The eight Serpent S-boxes and their inverses as straight-line programs
// over bit planes: word i holds bit i (bit 0 the least significant) of 32
// nibbles (a, b, c, d are words 0..3), and one call applies the box to all
// of them. Each program uses
// only AND, OR, XOR and NOT, 14 to 18 operations a box. They were found by
// a search over such programs that kept the shortest it met; the
// static_asserts at the end check every one against the designers' table
// (and its inverse) at compile time, so a wrong gate cannot build.

#include <array>
#include <cstdint>

namespace serpent_detail {

using Table = std::array<uint8_t, 16>;

// S0..S7 as the designers publish them.
constexpr std::array<Table, 8> kS = {{
    {3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
    {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
    {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
    {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
    {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
    {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
    {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
    {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6},
}};

// S0: 18 operations.
constexpr void Box0(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    // The inputs are copied first because a, b, c and d are also the outputs. Without the copies,
    // assigning a would change the value that later steps still read as x0. Every box below uses
    // the same pattern.
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x1 | x2;
    const uint32_t t1 = x1 ^ x3;
    const uint32_t t2 = x0 & t0;
    const uint32_t t3 = x2 ^ t0;
    const uint32_t t4 = t1 | t3;
    const uint32_t t5 = t2 ^ t4;
    const uint32_t t6 = t2 | t5;
    // NOT flips all 32 bits, so every plane position is handled alike. In Computes only the low 16
    // positions carry inputs, and the rest are never read.
    const uint32_t t7 = ~t6;
    const uint32_t t8 = x0 ^ t7;
    const uint32_t t9 = t1 ^ t7;
    const uint32_t t10 = t0 ^ t8;
    const uint32_t t11 = x1 | t10;
    const uint32_t t12 = t9 & t11;
    const uint32_t t13 = t3 ^ t8;
    const uint32_t t14 = x3 ^ t13;
    const uint32_t t15 = x0 | x3;
    const uint32_t t16 = x1 ^ t15;
    const uint32_t t17 = x2 ^ t16;
    // The outputs are temporaries taken in a fixed order, not x0..x3 updated in place. Worked case
    // for input 0, with all planes zero: t7 is all ones, so t12 = t14 = 1 and t5 = t17 = 0. Then
    // a, b, c, d read 1, 1, 0, 0, which is 1 + 2 = 3, the entry kS[0][0].
    a = t12;
    b = t14;
    c = t5;
    d = t17;
}

// S1: 17 operations.
constexpr void Box1(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = ~x1;
    const uint32_t t1 = x2 ^ x3;
    const uint32_t t2 = x0 | t0;
    const uint32_t t3 = t1 ^ t2;
    const uint32_t t4 = x2 ^ t0;
    const uint32_t t5 = x0 ^ t1;
    const uint32_t t6 = x3 | t5;
    const uint32_t t7 = x1 ^ t6;
    const uint32_t t8 = t4 | t7;
    const uint32_t t9 = t5 ^ t8;
    const uint32_t t10 = x3 | t4;
    const uint32_t t11 = t7 ^ t10;
    const uint32_t t12 = t3 ^ t11;
    const uint32_t t13 = t9 ^ t12;
    const uint32_t t14 = x2 ^ t2;
    const uint32_t t15 = t12 & t13;
    const uint32_t t16 = t14 ^ t15;
    // With all planes zero, t16, t9, t3 and t13 each come out as 1, which gives 15 and matches
    // kS[1][0].
    a = t16;
    b = t9;
    c = t3;
    d = t13;
}

// S2: 14 operations.
constexpr void Box2(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 & x2;
    const uint32_t t1 = x1 ^ x2;
    const uint32_t t2 = x3 ^ t0;
    const uint32_t t3 = t1 ^ t2;
    const uint32_t t4 = x0 | t2;
    const uint32_t t5 = x0 ^ t3;
    const uint32_t t6 = x1 ^ t4;
    const uint32_t t7 = t5 | t6;
    const uint32_t t8 = t2 ^ t7;
    const uint32_t t9 = t2 & t6;
    const uint32_t t10 = t5 ^ t9;
    const uint32_t t11 = ~t10;
    const uint32_t t12 = t6 & t10;
    const uint32_t t13 = t2 ^ t12;
    // For input 0 only t11, the NOT of t10, is set, so d alone is 1 and the result is 8, matching
    // kS[2][0].
    a = t3;
    b = t8;
    c = t13;
    d = t11;
}

// S3: 18 operations.
constexpr void Box3(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x1 | x2;
    const uint32_t t1 = x3 ^ t0;
    const uint32_t t2 = x2 ^ t1;
    const uint32_t t3 = x1 & t2;
    const uint32_t t4 = x0 | t3;
    const uint32_t t5 = t1 ^ t4;
    const uint32_t t6 = t2 | t5;
    const uint32_t t7 = x3 ^ t6;
    const uint32_t t8 = x0 | t7;
    const uint32_t t9 = x1 ^ t8;
    const uint32_t t10 = t2 ^ t9;
    const uint32_t t11 = x3 ^ t3;
    const uint32_t t12 = x0 & t11;
    const uint32_t t13 = t0 ^ t12;
    const uint32_t t14 = t9 ^ t13;
    const uint32_t t15 = t5 ^ t14;
    const uint32_t t16 = t1 & t15;
    const uint32_t t17 = t9 ^ t16;
    // This program has no NOT, so input 0 leaves every temporary zero and gives 0, matching
    // kS[3][0].
    a = t17;
    b = t14;
    c = t5;
    d = t10;
}

// S4: 17 operations.
constexpr void Box4(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = ~x1;
    const uint32_t t1 = x1 ^ x3;
    const uint32_t t2 = x0 ^ t0;
    const uint32_t t3 = t1 & t2;
    const uint32_t t4 = x2 ^ t3;
    const uint32_t t5 = t0 ^ t4;
    const uint32_t t6 = x1 | t4;
    const uint32_t t7 = x0 ^ t6;
    const uint32_t t8 = x3 ^ t7;
    const uint32_t t9 = x2 & t5;
    const uint32_t t10 = x0 & t8;
    const uint32_t t11 = t9 ^ t10;
    const uint32_t t12 = t3 ^ t11;
    const uint32_t t13 = x0 & t5;
    const uint32_t t14 = t1 ^ t13;
    const uint32_t t15 = t6 & t14;
    const uint32_t t16 = t7 ^ t15;
    // For input 0, t0 = ~x1 makes t5 one while t12, t16 and t8 stay zero, so the result is 1,
    // matching kS[4][0].
    a = t5;
    b = t12;
    c = t16;
    d = t8;
}

// S5: 16 operations.
constexpr void Box5(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 ^ x1;
    const uint32_t t1 = ~x3;
    const uint32_t t2 = x0 ^ t1;
    const uint32_t t3 = t0 | t2;
    const uint32_t t4 = x2 ^ t3;
    const uint32_t t5 = x1 ^ t4;
    const uint32_t t6 = x3 & t4;
    const uint32_t t7 = t1 & t5;
    const uint32_t t8 = x1 | t6;
    const uint32_t t9 = t2 | t7;
    const uint32_t t10 = t8 ^ t9;
    const uint32_t t11 = t0 ^ t7;
    const uint32_t t12 = t2 | t5;
    const uint32_t t13 = t4 | t11;
    const uint32_t t14 = t0 & t12;
    const uint32_t t15 = t13 ^ t14;
    // For input 0, the NOT in t1 feeds t5, t11, t10 and t15, which all come out as 1, giving 15
    // and matching kS[5][0].
    a = t5;
    b = t11;
    c = t10;
    d = t15;
}

// S6: 18 operations.
constexpr void Box6(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 ^ x3;
    const uint32_t t1 = x2 ^ t0;
    const uint32_t t2 = t0 & t1;
    const uint32_t t3 = x3 ^ t2;
    const uint32_t t4 = x1 | t3;
    const uint32_t t5 = t1 ^ t4;
    const uint32_t t6 = x1 ^ x2;
    const uint32_t t7 = ~x3;
    const uint32_t t8 = t0 | t7;
    const uint32_t t9 = t6 ^ t8;
    const uint32_t t10 = x3 ^ t9;
    const uint32_t t11 = t1 ^ t10;
    const uint32_t t12 = t3 | t10;
    const uint32_t t13 = t6 | t11;
    const uint32_t t14 = t12 & t13;
    const uint32_t t15 = x1 | t0;
    const uint32_t t16 = t14 ^ t15;
    const uint32_t t17 = t3 ^ t16;
    // For input 0, t14, t9 and t17 are 1 and t5 is 0, so the result is 1 + 2 + 4 = 7, matching
    // kS[6][0].
    a = t14;
    b = t9;
    c = t17;
    d = t5;
}

// S7: 18 operations.
constexpr void Box7(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x1 ^ x2;
    const uint32_t t1 = x1 & t0;
    const uint32_t t2 = x3 ^ t1;
    const uint32_t t3 = t0 ^ t2;
    const uint32_t t4 = x0 | t3;
    const uint32_t t5 = t2 ^ t4;
    const uint32_t t6 = x2 ^ t4;
    const uint32_t t7 = t0 & t5;
    const uint32_t t8 = t6 ^ t7;
    const uint32_t t9 = x0 ^ t8;
    const uint32_t t10 = ~x3;
    const uint32_t t11 = t4 & t9;
    const uint32_t t12 = t7 | t11;
    const uint32_t t13 = x1 ^ t12;
    const uint32_t t14 = t10 ^ t13;
    const uint32_t t15 = t5 | t6;
    const uint32_t t16 = t11 ^ t13;
    const uint32_t t17 = t15 ^ t16;
    // For input 0, t14 picks up the NOT in t10 and is the only output set, so the result is 1,
    // matching kS[7][0].
    a = t14;
    b = t9;
    c = t17;
    d = t5;
}

// S0 inverted: 17 operations.
constexpr void InverseBox0(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 & x3;
    const uint32_t t1 = x1 ^ t0;
    const uint32_t t2 = x3 & t1;
    const uint32_t t3 = x0 ^ t2;
    const uint32_t t4 = x2 | t3;
    const uint32_t t5 = t1 ^ t4;
    const uint32_t t6 = ~x2;
    const uint32_t t7 = x0 & t3;
    const uint32_t t8 = x3 ^ t6;
    const uint32_t t9 = t5 | t8;
    const uint32_t t10 = t7 ^ t9;
    const uint32_t t11 = x2 ^ x3;
    const uint32_t t12 = x1 & t3;
    const uint32_t t13 = t11 ^ t12;
    const uint32_t t14 = t9 ^ t13;
    const uint32_t t15 = x0 | x1;
    const uint32_t t16 = t8 ^ t15;
    // Worked case: input 3 (x0 = x1 = 1) makes t14, t5, t16 and t10 all zero, so the result is 0.
    // Since kS[0][0] is 3, this is what an inverse must give.
    a = t14;
    b = t5;
    c = t16;
    d = t10;
}

// S1 inverted: 18 operations.
constexpr void InverseBox1(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 ^ x1;
    const uint32_t t1 = x2 ^ t0;
    const uint32_t t2 = t0 & t1;
    const uint32_t t3 = x3 | t2;
    const uint32_t t4 = t1 ^ t2;
    const uint32_t t5 = x0 | t4;
    const uint32_t t6 = t3 ^ t5;
    const uint32_t t7 = x1 ^ x3;
    const uint32_t t8 = ~t7;
    const uint32_t t9 = x0 | t8;
    const uint32_t t10 = t6 ^ t9;
    const uint32_t t11 = t1 ^ t10;
    const uint32_t t12 = t2 ^ t8;
    const uint32_t t13 = x0 & t11;
    const uint32_t t14 = t12 | t13;
    const uint32_t t15 = x1 ^ t14;
    const uint32_t t16 = x1 | t7;
    const uint32_t t17 = t1 ^ t16;
    a = t11;
    b = t6;
    c = t15;
    d = t17;
}

// S2 inverted: 18 operations.
constexpr void InverseBox2(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x1 ^ x2;
    const uint32_t t1 = x0 & x3;
    const uint32_t t2 = x0 ^ x3;
    const uint32_t t3 = t0 | t1;
    const uint32_t t4 = x1 | t2;
    const uint32_t t5 = ~t4;
    const uint32_t t6 = t3 ^ t5;
    const uint32_t t7 = x0 ^ t0;
    const uint32_t t8 = x2 & t2;
    const uint32_t t9 = t3 & t7;
    const uint32_t t10 = t8 ^ t9;
    const uint32_t t11 = t4 | t6;
    const uint32_t t12 = x1 ^ t11;
    const uint32_t t13 = t9 | t12;
    const uint32_t t14 = x3 ^ t13;
    const uint32_t t15 = x2 ^ x3;
    const uint32_t t16 = x1 | t15;
    const uint32_t t17 = t2 ^ t16;
    a = t17;
    b = t10;
    c = t6;
    d = t14;
}

// S3 inverted: 18 operations.
constexpr void InverseBox3(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 | x3;
    const uint32_t t1 = x1 ^ t0;
    const uint32_t t2 = x2 ^ t0;
    const uint32_t t3 = t1 & t2;
    const uint32_t t4 = x3 ^ t3;
    const uint32_t t5 = x0 ^ t4;
    const uint32_t t6 = t1 ^ t3;
    const uint32_t t7 = t0 & t5;
    const uint32_t t8 = x2 ^ t7;
    const uint32_t t9 = t6 | t8;
    const uint32_t t10 = x3 ^ t9;
    const uint32_t t11 = x0 & x1;
    const uint32_t t12 = t8 | t10;
    const uint32_t t13 = t3 | t11;
    const uint32_t t14 = t12 ^ t13;
    const uint32_t t15 = t9 & t10;
    const uint32_t t16 = x2 | t15;
    const uint32_t t17 = t1 ^ t16;
    a = t17;
    b = t10;
    c = t5;
    d = t14;
}

// S4 inverted: 18 operations.
constexpr void InverseBox4(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x2 ^ x3;
    const uint32_t t1 = x3 | t0;
    const uint32_t t2 = x1 ^ t1;
    const uint32_t t3 = x0 & t2;
    const uint32_t t4 = t0 ^ t3;
    const uint32_t t5 = x3 | t4;
    const uint32_t t6 = t4 ^ t5;
    const uint32_t t7 = x0 | t6;
    const uint32_t t8 = t2 ^ t6;
    const uint32_t t9 = ~t7;
    const uint32_t t10 = t8 ^ t9;
    const uint32_t t11 = x0 ^ x3;
    const uint32_t t12 = t5 & t11;
    const uint32_t t13 = t2 ^ t12;
    const uint32_t t14 = t10 | t12;
    const uint32_t t15 = t7 ^ t14;
    const uint32_t t16 = t3 | t15;
    const uint32_t t17 = t11 ^ t16;
    a = t10;
    b = t4;
    c = t17;
    d = t13;
}

// S5 inverted: 17 operations.
constexpr void InverseBox5(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x1 ^ x2;
    const uint32_t t1 = x1 & t0;
    const uint32_t t2 = x3 ^ t1;
    const uint32_t t3 = x0 & t2;
    const uint32_t t4 = t0 ^ t3;
    const uint32_t t5 = ~t4;
    const uint32_t t6 = x0 ^ x1;
    const uint32_t t7 = x1 & x3;
    const uint32_t t8 = t6 | t7;
    const uint32_t t9 = t2 ^ t8;
    const uint32_t t10 = x2 ^ t9;
    const uint32_t t11 = x0 & t10;
    const uint32_t t12 = t2 ^ t11;
    const uint32_t t13 = t11 | t12;
    const uint32_t t14 = t0 ^ t13;
    const uint32_t t15 = t8 & t14;
    const uint32_t t16 = x2 ^ t15;
    a = t9;
    b = t12;
    c = t16;
    d = t5;
}

// S6 inverted: 18 operations.
constexpr void InverseBox6(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = ~x2;
    const uint32_t t1 = x0 | t0;
    const uint32_t t2 = x1 ^ t1;
    const uint32_t t3 = x3 ^ t2;
    const uint32_t t4 = x1 & t3;
    const uint32_t t5 = x2 & t3;
    const uint32_t t6 = x0 ^ t5;
    const uint32_t t7 = t4 | t6;
    const uint32_t t8 = t2 ^ t7;
    const uint32_t t9 = x2 ^ t8;
    const uint32_t t10 = x2 ^ t3;
    const uint32_t t11 = x0 & t7;
    const uint32_t t12 = t8 & t10;
    const uint32_t t13 = t11 ^ t12;
    const uint32_t t14 = x1 | t6;
    const uint32_t t15 = t3 & t13;
    const uint32_t t16 = t14 ^ t15;
    const uint32_t t17 = x2 ^ t16;
    a = t17;
    b = t3;
    c = t9;
    d = t13;
}

// S7 inverted: 18 operations.
constexpr void InverseBox7(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    const uint32_t x0 = a, x1 = b, x2 = c, x3 = d;
    const uint32_t t0 = x0 & x1;
    const uint32_t t1 = x0 | x1;
    const uint32_t t2 = x2 | t0;
    const uint32_t t3 = x3 & t1;
    const uint32_t t4 = t2 ^ t3;
    const uint32_t t5 = x1 ^ t3;
    const uint32_t t6 = ~t5;
    const uint32_t t7 = t4 ^ t6;
    const uint32_t t8 = x3 ^ t7;
    const uint32_t t9 = t5 | t8;
    const uint32_t t10 = x0 ^ t9;
    const uint32_t t11 = x2 ^ t5;
    const uint32_t t12 = x3 | t10;
    const uint32_t t13 = t11 ^ t12;
    const uint32_t t14 = x2 ^ t6;
    const uint32_t t15 = t7 & t10;
    const uint32_t t16 = t1 ^ t14;
    const uint32_t t17 = t15 ^ t16;
    // Input 1 (only x0 set) leaves t13, t10, t17 and t4 zero. Since kS[7][0] is 1, the inverse
    // maps 1 back to 0.
    a = t13;
    b = t10;
    c = t17;
    d = t4;
}

using BoxFunction = void (*)(uint32_t&, uint32_t&, uint32_t&, uint32_t&);
// Entry n is the program for box n. AllBoxesComputeTheirTables pairs this index with kS[n], so
// reordering the entries makes the static_assert fail.
constexpr BoxFunction kBoxes[8] = {Box0, Box1, Box2, Box3, Box4, Box5, Box6, Box7};
// The inverses use the same indexing: entry n must undo kS[n].
constexpr BoxFunction kInverseBoxes[8] = {InverseBox0, InverseBox1, InverseBox2, InverseBox3,
                                          InverseBox4, InverseBox5, InverseBox6, InverseBox7};

// Planes whose bit v holds bit i of v: the program then computes, in bit v
// of its output planes, the box's entry for v.
constexpr bool Computes(BoxFunction box, const Table& table, bool inverse) {
    // Bit v of x[i] is bit i of v. 0xAAAA sets the odd positions (bit 0), 0xCCCC the positions
    // with bit 1 set, 0xF0F0 those with bit 2 and 0xFF00 those with bit 3. For v = 5 (binary
    // 0101), the four planes hold 1, 0, 1, 0 at position 5.
    uint32_t x[4] = {0xAAAAu, 0xCCCCu, 0xF0F0u, 0xFF00u};
    box(x[0], x[1], x[2], x[3]);
    // Only positions 0 to 15 are read, so whatever NOT leaves in the upper 16 bits has no effect.
    for (int v = 0; v < 16; ++v) {
        int out = 0;
        for (int bit = 0; bit < 4; ++bit) {
            // Rebuilds the output nibble with plane i as bit i, the same layout the input planes
            // used.
            out |= static_cast<int>((x[bit] >> v) & 1) << bit;
        }
        // A forward box must give table[v] for input v. An inverse must give the out for which
        // table[out] == v, so it is checked against the same table read backwards.
        const bool match = inverse ? table[out] == v : table[v] == out;
        if (!match) {
            return false;
        }
    }
    return true;
}

// Returns false at the first box whose forward or inverse program disagrees with kS[n]. It returns
// true only when all sixteen programs pass.
constexpr bool AllBoxesComputeTheirTables() {
    for (int n = 0; n < 8; ++n) {
        if (!Computes(kBoxes[n], kS[n], false) || !Computes(kInverseBoxes[n], kS[n], true)) {
            return false;
        }
    }
    return true;
}

// The check runs at compile time and costs nothing at run time. Any edit to a program, its output
// order, kS or either function array is checked again on every build.
static_assert(AllBoxesComputeTheirTables(), "an S-box program differs from its table");

}  // namespace serpent_detail
