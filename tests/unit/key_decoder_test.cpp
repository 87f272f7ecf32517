/*
 * Tests KeyDecoder, which turns terminal input bytes into 16-bit key words, with the character
 * code in the low byte for printable keys. A table of byte strings in each terminal's style is
 * decoded whole with decode_all, after which nothing may stay pending. Other tests first set
 * options: Linux console numbering, Esc as an Alt prefix, or extra sequences. Timing tests call
 * feed with a millisecond clock, tick to let a held Esc expire, and pause to mark a gap in input.
 * They read deadline and pending_raw to see what the decoder still holds.
 */
#include <gtest/gtest.h>

#include "platform/terminal/key_decoder.hpp"

namespace qvr {
namespace {

// One decoding row: a label for the terminal style, the raw input, and the key words decode_all
// must return in order.
struct Case {
  const char* terminal;
  std::string bytes;
  std::vector<uint16_t> keys;
};

// Control bytes map to named keys, and both \r and \n give Enter. Esc before a letter or digit
// gives an Alt key with a zero low byte, but Esc before ',' gives Esc and then ','. Shift on an
// arrow is dropped, giving plain up. Unknown or overlong sequences, even 40 digits long, are
// discarded whole and decoding resumes at the next byte. UTF-8 characters with a mapping give one
// key; others, and a lead byte cut short, are discarded.
const Case cases[] = {
    // terminal       bytes                       key words
    {"ascii",         "aZ1 ~",                    {0x1E61, 0x2C5A, 0x0231, 0x3920, 0x297E}},
    {"ascii",         "\r",                       {keys::enter}},
    {"ascii",         "\n",                       {keys::enter}},
    {"ascii",         "\x7F",                     {keys::backspace}},
    {"ascii",         "\b",                       {keys::backspace}},
    {"ascii",         "\t",                       {keys::tab}},
    {"ascii",         "\x03",                     {keys::ctrl_c}},
    {"ascii",         "\x01",                     {0x1E01}},
    {"ascii",         std::string("\0", 1),       {0x0300}},
    {"lone Esc",      "\x1b",                     {keys::esc}},
    {"Esc Esc",       "\x1b\x1b",                 {keys::esc, keys::esc}},
    {"Alt",           "\x1bx",                    {0x2D00}},
    {"Alt",           "\x1b" "1",                 {0x7800}},
    {"Esc then key",  "\x1b,",                    {keys::esc, 0x332C}},
    {"xterm",         "\x1b[A\x1b[B\x1b[C\x1b[D", {keys::up, keys::down, keys::right, keys::left}},
    {"xterm",         "\x1bOA\x1bOB\x1bOC\x1bOD", {keys::up, keys::down, keys::right, keys::left}},
    {"xterm",         "\x1b[H\x1b[F",             {keys::home, keys::end}},
    {"xterm",         "\x1bOH\x1bOF",             {keys::home, keys::end}},
    {"xterm",         "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"xterm",         "\x1b[15~\x1b[17~\x1b[21~", {0x3F00, 0x4000, 0x4400}},
    {"xterm",         "\x1b[3~\x1b[2~",           {keys::del, keys::insert}},
    {"xterm",         "\x1b[5~\x1b[6~",           {keys::page_up, keys::page_down}},
    {"xterm shift",   "\x1b[1;2P\x1b[21;2~",      {0x5400, 0x5D00}},
    {"xterm ctrl",    "\x1b[1;5Q\x1b[15;5~",      {0x5F00, 0x6200}},
    {"xterm alt",     "\x1b[1;3R\x1b[20;3~",      {0x6A00, 0x7000}},
    {"xterm ctrl",    "\x1b[1;5D\x1b[1;5C",       {keys::ctrl_left, keys::ctrl_right}},
    {"xterm ctrl",    "\x1b[1;5H\x1b[1;5F",       {keys::ctrl_home, keys::ctrl_end}},
    {"xterm shift",   "\x1b[1;2A",                {keys::up}},
    {"old xterm",     "\x1bO2P",                  {0x5400}},
    {"linux",         "\x1b[[A\x1b[[B\x1b[[E",    {0x3B00, 0x3C00, 0x3F00}},
    {"linux",         "\x1b[1~\x1b[4~",           {keys::home, keys::end}},
    {"rxvt",          "\x1b[11~\x1b[14~",         {0x3B00, 0x3E00}},
    {"rxvt",          "\x1b[7~\x1b[8~",           {keys::home, keys::end}},
    {"rxvt shift",    "\x1b[25~\x1b[34~",         {0x5600, 0x5D00}},
    {"rxvt ctrl",     "\x1b[11^\x1b[7^",          {0x5E00, keys::ctrl_home}},
    {"rxvt shift",    "\x1b[3$",                  {keys::del}},
    {"xterm F11 F12", "\x1b[23~\x1b[24~",         {keys::f11, keys::f12}},
    {"xterm shift",   "\x1b[23;2~\x1b[24;2~",     {keys::shift_f11, keys::shift_f12}},
    {"xterm ctrl",    "\x1b[23;5~\x1b[24;5~",     {keys::ctrl_f11, keys::ctrl_f12}},
    {"xterm alt",     "\x1b[23;3~\x1b[24;3~",     {keys::alt_f11, keys::alt_f12}},
    {"rxvt shift F1", "\x1b[23~",                  {keys::f11}},  // rxvt's Shift-F1 is F11's bytes
    {"rxvt shift",    "\x1b[28~\x1b[29~\x1b[31~", {0x5800, 0x5900, 0x5A00}},
    {"rxvt shift",    "\x1b[23$\x1b[24$",         {keys::shift_f11, keys::shift_f12}},
    {"rxvt ctrl",     "\x1b[23^\x1b[24^",         {keys::ctrl_f11, keys::ctrl_f12}},
    {"rxvt ctrl",     "\x1b[21^",                  {0x6700}},
    {"rxvt ctrl shift", "\x1b[25^\x1b[34@",       {0x6000, 0x6700}},
    {"rxvt ctrl shift", "\x1b[23@",                {keys::ctrl_f11}},
    {"tmux",          "\x1b[1~\x1b[4~\x1bOH",     {keys::home, keys::end, keys::home}},
    {"keypad",        "\x1bOM\x1bOx\x1bOn",       {keys::enter, keys::up, keys::del}},
    {"shift tab",     "\x1b[Z",                   {keys::shift_tab}},
    {"unknown",       "\x1b[99~a",                {0x1E61}},
    {"unknown",       "\x1b[?1;2cq",              {0x1071}},
    {"unknown",       "\x1b[200~x",               {0x2D78}},
    {"runaway",       "\x1b[" + std::string(40, '1') + "~b", {0x3062}},
    {"utf-8",         "\xC3\xA9",                 {0x0082}},
    {"utf-8",         "\xE2\x95\x94",             {0x00C9}},
    {"utf-8 unknown", "\xE2\x82\xAC" "a",         {0x1E61}},
    {"broken utf-8",  "\xC3" "a",                 {0x1E61}},
    {"st Delete",     "\x1b[P\x1b[4h",            {keys::del, keys::insert}},  // outside keypad mode
    {"xterm",         "\x1b\x1bOR",                {keys::esc, 0x3D00}},  // Esc, then F3
    {"xterm",         "\x1b\x1b[21~",              {keys::esc, keys::f10}},
};

// A new decoder per row keeps a sequence left open by one row from swallowing the start of the
// next. pending() being false means every byte became a key or was discarded.
TEST(KeyDecoder, DecodesTheFormsOfEachTerminal) {
  for (const Case& c : cases) {
    KeyDecoder decoder;
    // The byte length is printed because most inputs are unprintable.
    EXPECT_EQ(decoder.decode_all(c.bytes), c.keys) << c.terminal << " bytes of length " << c.bytes.size();
    EXPECT_FALSE(decoder.pending()) << c.terminal;
  }
}

// The Linux console numbers the 25~ to 34~ range differently: 25~ gives 0x5400 here but 0x5600 in
// the rxvt shift row, and 34~ gives 0x5B00 instead of 0x5D00.
TEST(KeyDecoder, TheLinuxConsoleNumbersShiftedFunctionKeysItsOwnWay) {
  const Case console[] = {
      // terminal       bytes                                    key words
      {"linux F1-F5",   "\x1b[[A\x1b[[C\x1b[[E",               {keys::f1, 0x3D00, 0x3F00}},
      {"linux F6-F12",  "\x1b[17~\x1b[21~\x1b[23~\x1b[24~",     {0x4000, keys::f10, keys::f11, keys::f12}},
      {"linux shift",   "\x1b[25~\x1b[26~\x1b[28~",             {0x5400, 0x5500, 0x5600}},
      {"linux shift",   "\x1b[29~\x1b[31~\x1b[34~",             {0x5700, 0x5800, 0x5B00}},
      {"linux edit",    "\x1b[1~\x1b[4~\x1b[2~\x1b[3~",         {keys::home, keys::end, keys::insert, keys::del}},
  };
  for (const Case& c : console) {
    KeyDecoder decoder;
    decoder.set_linux_console(true);
    EXPECT_EQ(decoder.decode_all(c.bytes), c.keys) << c.terminal;
  }
}

// A lone Esc is held, not emitted. feed at 1000 sets the deadline to 1000 + esc_timeout_ms, and
// tick emits Esc only once the clock reaches it. Nothing at 1049 and Esc at 1050 put the timeout
// at 50 ms, and the deadline is cleared afterwards.
TEST(KeyDecoder, EscWaitsForItsTimeoutBeforeStandingAlone) {
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  decoder.feed(0x1B, 1000, out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(decoder.deadline().has_value());
  EXPECT_EQ(*decoder.deadline(), 1000 + KeyDecoder::esc_timeout_ms);
  decoder.tick(1049, out);
  EXPECT_TRUE(out.empty());
  decoder.tick(1050, out);
  EXPECT_EQ(out, std::vector<uint16_t>{keys::esc});
  EXPECT_FALSE(decoder.deadline().has_value());
}

// '[' arrives at 60, past the deadline of 50, so feed itself emits Esc without a tick. '[' and 'A'
// then decode as ordinary characters, not as an arrow key.
TEST(KeyDecoder, ByteAfterTheTimeoutIsAKeyOfItsOwn) {
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  decoder.feed(0x1B, 0, out);
  decoder.feed('[', 60, out);  // typed after the timeout: Esc, then '['
  decoder.feed('A', 61, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{keys::esc, 0x1A5B, 0x1E41}));
}

// Bytes 10 ms apart stay inside the timeout, so three reads join into the same key decode_all
// gives for "\x1bOP".
TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheTimeout) {
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  decoder.feed(0x1B, 0, out);
  decoder.feed('O', 10, out);
  decoder.feed('P', 20, out);
  EXPECT_EQ(out, std::vector<uint16_t>{0x3B00});
}

// A partial sequence still open at the timeout yields no Esc and no characters, and the decoder
// starts clean for 'a'.
TEST(KeyDecoder, IncompleteSequenceAtTheTimeoutIsDroppedWhole) {
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  for (char c : std::string("\x1b[1;5")) decoder.feed(static_cast<uint8_t>(c), 0, out);
  decoder.tick(100, out);
  EXPECT_TRUE(out.empty());
  decoder.feed('a', 101, out);
  EXPECT_EQ(out, std::vector<uint16_t>{0x1E61});
}

// add_sequence overrides the built-in meaning: 25~ would otherwise give 0x5600, as in the rxvt
// shift row, but here it gives function_key(7), which is 0x4100.
TEST(KeyDecoder, TerminfoSequencesTakePrecedence) {
  KeyDecoder decoder;
  decoder.add_sequence("\x1b[25~", keys::function_key(7));  // an odd terminal's F7
  EXPECT_EQ(decoder.decode_all("\x1b[25~"), std::vector<uint16_t>{0x4100});
}

// rxvt-unicode, tmux and screen send Alt with a key as Esc and the key's sequence,
// together: read as xterm's modifier parameter gives the same keys.
TEST(KeyDecoder, EscBeforeAWholeSequenceIsAltWhereTheTerminalSendsAltSo) {
  // Esc before a whole function-key sequence adds Alt: 11~ alone gives 0x3B00 in the rxvt row, but
  // 0x6800 here. Before cursor and edit keys the Esc is absorbed and the plain key comes back. An
  // Esc followed by a plain letter still means Alt, so Esc Esc a gives Esc, then Alt-a.
  const Case urxvt[] = {
      // terminal          bytes                       key words
      {"urxvt Alt-F1",     "\x1b\x1b[11~",             {0x6800}},
      {"urxvt Alt-F5",     "\x1b\x1b[15~",             {0x6C00}},
      {"urxvt Alt-F10",    "\x1b\x1b[21~",             {0x7100}},
      {"urxvt Alt-F11 F12", "\x1b\x1b[23~\x1b\x1b[24~", {keys::alt_f11, keys::alt_f12}},
      {"tmux Alt-F1",      "\x1b\x1bOP",               {0x6800}},
      {"urxvt Alt-Left",   "\x1b\x1b[D",               {keys::left}},
      {"urxvt Alt-End",    "\x1b\x1b[8~",              {keys::end}},
      {"urxvt Alt-Delete", "\x1b\x1b[3~",              {keys::del}},
      {"urxvt Alt-Ctrl-F1", "\x1b\x1b[11^",            {0x5E00}},  // Ctrl wins, as in xterm
      {"Esc Esc",          "\x1b\x1b",                 {keys::esc, keys::esc}},
      {"Esc, Alt-a",       "\x1b\x1b" "a",             {keys::esc, 0x1E00}},
      {"Esc Esc Esc",      "\x1b\x1b\x1b",              {keys::esc, keys::esc, keys::esc}},
      {"Alt-F1 then x",    "\x1b\x1b[11~x",            {0x6800, 0x2D78}},
  };
  for (const Case& c : urxvt) {
    KeyDecoder decoder;
    decoder.set_esc_prefixes_alt(true);
    EXPECT_EQ(decoder.decode_all(c.bytes), c.keys) << c.terminal;
    EXPECT_FALSE(decoder.pending()) << c.terminal;
  }
}

// An Esc after which the input paused was typed on its own: what follows is a key of
// its own, never Alt with it, even where Esc can prefix Alt.
TEST(KeyDecoder, EscFollowedByAPauseStandsAlone) {
  struct Typed {
    const char* name;
    bool prefixes_alt;
    std::string after;
    std::vector<uint16_t> keys;
  };
  // Esc arrives at 0 and the later bytes at 20, inside the 50 ms deadline. In the split row the
  // Esc and "[A" still join into up, since they form one sequence rather than an Alt combination.
  const Typed typed[] = {
      {"urxvt Esc, F3",   true,  "\x1b[13~", {keys::esc, 0x3D00}},
      {"xterm Esc, F10",  false, "\x1b[21~", {keys::esc, keys::f10}},
      {"urxvt Esc, a",    true,  "a",        {keys::esc, 0x1E61}},
      {"split sequence",  false, "[A",       {keys::up}},  // the rest of a sequence cut in two
  };
  for (const Typed& t : typed) {
    KeyDecoder decoder;
    decoder.set_esc_prefixes_alt(t.prefixes_alt);
    std::vector<uint16_t> out;
    decoder.feed(0x1B, 0, out);
    // Only the pause, not the clock, keeps the letter and sequence rows from combining with Esc as
    // Alt.
    decoder.pause();
    for (char c : t.after) decoder.feed(static_cast<uint8_t>(c), 20, out);
    // The tick at 100 passes the deadline and flushes anything still held.
    decoder.tick(100, out);
    EXPECT_EQ(out, t.keys) << t.name;
  }
}

// What a decoder holds of a key not yet whole, byte for byte: it goes back to the
// terminal when the program ends.
TEST(KeyDecoder, PendingBytesAreKeptRaw) {
  // Both an open escape sequence and the first two bytes of a three-byte UTF-8 character are
  // returned exactly as received, and no key has been emitted for either yet.
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  for (char c : std::string("\x1b[1")) decoder.feed(static_cast<uint8_t>(c), 0, out);
  EXPECT_EQ(decoder.pending_raw(), "\x1b[1");
  KeyDecoder utf8;
  utf8.feed(0xE2, 0, out);
  utf8.feed(0x95, 0, out);
  EXPECT_EQ(utf8.pending_raw(), "\xE2\x95");
  EXPECT_TRUE(out.empty());
}

// Across 0x20 to 0x7E the low byte is the ASCII code and the high byte is nonzero. Upper and lower
// case of a letter share the high byte, as 0x1E61 and 0x1E41 in earlier rows show.
TEST(KeyDecoder, EveryPrintableCharacterKeepsItsAsciiCode) {
  for (int c = 0x20; c < 0x7F; ++c) {
    uint16_t key = ascii_key(static_cast<uint8_t>(c));
    EXPECT_EQ(key & 0xFF, c);
    EXPECT_NE(key >> 8, 0) << c;
  }
  EXPECT_EQ(ascii_key('a') >> 8, ascii_key('A') >> 8);
}

}  // namespace
}  // namespace qvr
