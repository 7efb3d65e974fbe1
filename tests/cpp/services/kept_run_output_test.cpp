// The run output kept for callers: the newest output of both streams within
// the bound, whole lines first, a line longer than the bound kept cut, what
// was left out counted per stream, whatever is printed.

#include "services/kept_run_output.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/data_manager.h"
#include "foundation/utf8.h"
#include "services/execution_signals.h"

namespace quorvel {
namespace {

TEST(KeptRunOutput, KeepsTheNewestWholeLinesAndCountsTheRest) {
  struct Piece {
    const char* text;
    bool out;
  };
  struct Case {
    const char* name;
    std::size_t bound;
    std::vector<Piece> pieces;
    std::string out, err;
  };
  const Case cases[] = {
      {"within the bound", 100, {{"a\nb\n", true}, {"e\n", false}}, "a\nb\n", "e\n"},
      // The oldest lines go first, whichever stream printed them.
      {"oldest first across streams", 9, {{"a1\na2\n", true}, {"e1\n", false}, {"a3\n", true}},
       "[1 earlier lines left out]\na2\na3\n", "e1\n"},
      {"whole lines only: one more goes rather than a part", 7, {{"one\ntwo\nsix\n", true}},
       "[2 earlier lines left out]\nsix\n", ""},
      {"a line longer than the bound keeps its newest bytes", 4, {{"ok\n", false}, {"far too long\n", true}},
       "[9 earlier bytes of this line left out]ong\n", "[1 earlier lines left out]\n"},
      {"a line that goes on past its piece is cut where the bound falls", 8,
       {{"one\n", true}, {"abcdef", true}, {"ghi", true}},
       "[1 earlier lines left out]\n[1 earlier bytes of this line left out]bcdefghi", ""},
      {"the cut is counted across pieces, and its end then ends it", 4,
       {{"abcdef", true}, {"ghij", true}, {"\nok\n", true}},
       "[10 earlier bytes of this line left out]\nok\n", ""},
      {"the other stream's line between the pieces of a long one", 6,
       {{"abcdef", true}, {"e1\n", false}, {"ghij", true}},
       "[6 earlier bytes of this line left out]ghij", "[1 earlier lines left out]\n"},
      {"a line cut between two pieces counts once", 3,
       {{"x\n", true}, {"partial", true}, {"\n\n[SUCCESS] Done\n", true}},
       "[3 earlier lines left out]\n[12 earlier bytes of this line left out]ne\n", ""},
      // "é" is two bytes: what is kept is never half of one.
      {"a cut never splits a character", 5, {{"\xc3\xa9\xc3\xa9\xc3\xa9", true}},
       "[2 earlier bytes of this line left out]\xc3\xa9\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptRunOutput kept(c.bound);
    for (const auto& piece : c.pieces) kept.append(piece.text, piece.out);
    EXPECT_EQ(kept.text(true), c.out);
    EXPECT_EQ(kept.text(false), c.err);
    EXPECT_LE(kept.kept_bytes(), c.bound);
  }
}

TEST(KeptRunOutput, AnEndlessPrintStaysWithinTheBound) {
  const std::size_t bound = std::size_t(1) << 20;
  KeptRunOutput kept(bound);
  std::string batch;
  long long printed = 0;
  for (int line = 0; line < 2000; ++line) batch += "spam " + std::to_string(line) + "\n";
  for (int i = 0; i < 2000; ++i) {  // about 20 MB
    kept.append(batch, true);
    printed += 2000;
    ASSERT_LE(kept.kept_bytes(), bound);
  }
  kept.append("[ERROR] Execution failed with code -9\n", false);
  const std::string out = kept.text(true);
  const long long kept_lines = std::count(out.begin(), out.end(), '\n') - 1;
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), KeptRunOutput::left_out_line(printed - kept_lines));
  EXPECT_GT(kept_lines, 50000);
  EXPECT_TRUE(out.size() >= 13 && out.compare(out.size() - 10, 10, "spam 1999\n") == 0);
  EXPECT_EQ(kept.text(false), "[ERROR] Execution failed with code -9\n");

  kept.clear();
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(kept.text(true), "");
  EXPECT_EQ(kept.left_out(true), 0);
}

// A 9 MB line, handed over in pieces as the reader does, then the line
// end and the closing line: the newest bytes are kept, whole characters,
// within the bound, after a mark saying how many went before.
TEST(KeptRunOutput, ALineLongerThanTheBoundKeepsItsNewestBytes) {
  const std::size_t bound = std::size_t(1) << 20;
  KeptRunOutput kept(bound);
  kept.append("before\n", true);
  std::string line;
  for (int k = 0; line.size() < 9000000; ++k) line += std::to_string(k) + "\xe2\x82\xac";  // "€"
  for (std::size_t at = 0; at < line.size(); at += 65536) kept.append(line.substr(at, 65536), true);
  kept.append("\n", true);
  kept.append("\n\n[ERROR] Execution failed with code -9\n", false);
  ASSERT_LE(kept.kept_bytes(), bound);
  const std::string out = kept.text(true);
  const std::string first = KeptRunOutput::left_out_line(1) + KeptRunOutput::cut_mark(kept.cut_bytes(true));
  ASSERT_EQ(out.substr(0, first.size()), first);
  const std::string rest = out.substr(first.size());
  EXPECT_GT(rest.size(), bound - 100);
  EXPECT_EQ(static_cast<std::size_t>(kept.cut_bytes(true)) + rest.size(), line.size() + 1);
  EXPECT_EQ(rest, line.substr(line.size() + 1 - rest.size()) + "\n");
  EXPECT_FALSE(utf8::first_invalid(rest).has_value());
  EXPECT_EQ(kept.text(false), "\n\n[ERROR] Execution failed with code -9\n");
}

// Narrowed afterwards, the output reads as if the tighter bound had been
// kept all along, whatever the shape of what was printed.
TEST(KeptRunOutput, WithinATighterBoundItReadsAsThatBoundWouldHaveKeptIt) {
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"header\n", true},  {"e1\ne2\n", false}, {std::string(300, 'x'), true}, {"\n", true},
      {"e3\n", false},     {"12\n34\n56\n", true}, {std::string(90, 'y'), true}, {"\xc3\xa9\xc3\xa9 end", true}};
  KeptRunOutput wide(1000);
  for (const auto& [text, out] : pieces) wide.append(text, out);
  for (std::size_t bound : {400, 200, 97, 40, 7, 1}) {
    SCOPED_TRACE(bound);
    KeptRunOutput kept(bound);
    for (const auto& [text, out] : pieces) kept.append(text, out);
    const KeptRunOutput narrowed = wide.within(bound);
    EXPECT_EQ(narrowed.text(true), kept.text(true));
    EXPECT_EQ(narrowed.text(false), kept.text(false));
  }
  EXPECT_EQ(wide.within(5000).text(true), wide.text(true));
}

// The graph interface and the test interface each keep a run's output:
// one piece is made UTF-8 once and both hold that one text, however the
// one that kept it first trims it later.
TEST(KeptRunOutput, TwoKeepersOfOnePieceHoldOneText) {
  ExecutionSignals signals;
  const QString piece = QString::fromUtf8("h\xc3\xa9llo, line\n");
  const QString queued_copy = piece;  // what a queued call hands on
  const auto first = signals.output_utf8(piece);
  EXPECT_EQ(*first, "h\xc3\xa9llo, line\n");
  EXPECT_EQ(signals.output_utf8(queued_copy).get(), first.get());
  // Equal text in another buffer is another piece, made anew.
  const QString other(piece.constData(), piece.size());
  const auto second = signals.output_utf8(other);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(*second, *first);
  EXPECT_NE(signals.output_utf8(piece).get(), first.get());  // only the last piece is held
  // The run's end lets go of it.
  const auto last = signals.output_utf8(piece);
  Q_EMIT signals.run_finished(RunOutcome{});
  EXPECT_NE(signals.output_utf8(piece).get(), last.get());

  KeptRunOutput graph_interface(8), test_interface(100);
  graph_interface.append(first, true);
  test_interface.append(first, true);
  EXPECT_EQ(test_interface.text(true), "h\xc3\xa9llo, line\n");
  KeptRunOutput own_copy(8);
  own_copy.append(std::string(*first), true);
  EXPECT_EQ(graph_interface.text(true), own_copy.text(true));
  EXPECT_EQ(graph_interface.cut_bytes(true), own_copy.cut_bytes(true));
  EXPECT_GT(graph_interface.cut_bytes(true), 0);
  EXPECT_EQ(*first, "h\xc3\xa9llo, line\n");  // neither changed what both hold
}

TEST(KeptRunOutput, TheBoundIsASetting) {
  const DataDocument config = DataManager::get_data(data_keys::APP_CONFIG);
  ASSERT_TRUE(config && config->is_object());
  const ordered_json saved = *config;
  struct Case {
    ordered_json section;
    std::size_t bytes;
  };
  const Case cases[] = {
      {{{"kept_bytes", 1000}}, 1000},
      {{{"kept_bytes", 8388608}}, KeptRunOutput::DEFAULT_KEPT_BYTES},
      {{{"kept_bytes", 0}}, KeptRunOutput::DEFAULT_KEPT_BYTES},
      {{{"kept_bytes", -5}}, KeptRunOutput::DEFAULT_KEPT_BYTES},
      {{{"kept_bytes", "big"}}, KeptRunOutput::DEFAULT_KEPT_BYTES},
      {ordered_json::array(), KeptRunOutput::DEFAULT_KEPT_BYTES},
      {nullptr, KeptRunOutput::DEFAULT_KEPT_BYTES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section.dump());
    if (c.section.is_null())
      config->erase("run_output");
    else
      (*config)["run_output"] = c.section;
    EXPECT_EQ(KeptRunOutput::configured_bytes(), c.bytes);
    EXPECT_EQ(KeptRunOutput().max_bytes(), c.bytes);
  }
  // The cached document is shared: later tests see the shipped settings.
  *config = saved;
  EXPECT_EQ(KeptRunOutput::configured_bytes(), 8u << 20);
}

}  // namespace
}  // namespace quorvel
