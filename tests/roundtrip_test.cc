// Every corpus chunk decompiled and compiled back. The programs listed here
// must come back identical; the rest show their first difference, which
// marks what the decompiler does not yet reproduce.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "roundtrip_helpers.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

// The chunks whose decompiled text compiles back to the same tree.
const std::set<std::string> kRoundTrips = {
    "corpus/bigtables.luac", "corpus/ifs.luac",     "corpus/level.luac",   "corpus/lists.luac",
    "corpus/returns.luac",   "corpus/rules.luac",   "corpus/scene.luac",   "corpus/strings.luac",
    "corpus/tables.luac",    "corpus/unitdef.luac",
};

// The snippets that do, by number (snippets/sNNN.luac).
const std::set<std::string> kSnippetRoundTrips = {
    "s001", "s002", "s003", "s004", "s005", "s006", "s007", "s008", "s009", "s010",
    "s011", "s012", "s014", "s016", "s018", "s019", "s020", "s021", "s022", "s023",
    "s024", "s025", "s026", "s027", "s028", "s029", "s030", "s031", "s044", "s045",
    "s046", "s047", "s048", "s049", "s050", "s051", "s052", "s059", "s060", "s061",
    "s062", "s063", "s064", "s065", "s066", "s067", "s068", "s069", "s070", "s071",
    "s072", "s073", "s074", "s075", "s076", "s077", "s078", "s079", "s080", "s081",
    "s082", "s083", "s084", "s085", "s086", "s087", "s088", "s104", "s105", "s119",
    "s120", "s121", "s122", "s123", "s125", "s126", "s128", "s129", "s130", "s131",
    "s132", "s133", "s134", "s146", "s170", "s171", "s172", "s173", "s174", "s175",
    "s176", "s177", "s178", "s179", "s180", "s181", "s182", "s183", "s184", "s185",
    "s186", "s187", "s188", "s189", "s190", "s191", "s193", "s194", "s195", "s196",
    "s197", "s198", "s199", "s200", "s201", "s202", "s206", "s207", "s213", "s214",
    "s215", "s216", "s217", "s218", "s219", "s220", "s221", "s222", "s227", "s228",
    "s229",
};

bool Listed(const std::string& chunk) {
  if (kRoundTrips.count(chunk)) return true;
  const std::string prefix = "snippets/";
  return chunk.rfind(prefix, 0) == 0 && kSnippetRoundTrips.count(chunk.substr(prefix.size(), 4));
}

std::vector<std::string> Chunks(const char* folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(fs::path(TAVIK_FIXTURES) / folder))
    if (entry.path().extension() == ".luac") out.push_back(std::string(folder) + "/" + entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void RoundTripFolder(const char* folder) {
  int identical = 0;
  std::vector<std::string> chunks = Chunks(folder);
  ASSERT_FALSE(chunks.empty());
  for (const std::string& chunk : chunks) {
    const std::string difference = test::RoundTripDifference(test::ReadFixture(chunk));
    if (Listed(chunk)) {
      EXPECT_EQ(difference, "") << chunk;
    } else if (!difference.empty()) {
      std::cout << "[ differs  ] " << chunk << ": " << difference << "\n";
    } else {
      std::cout << "[ now same ] " << chunk << " (add it to the round-trip list)\n";
    }
    if (difference.empty()) ++identical;
  }
  std::cout << "[ summary  ] " << folder << ": " << identical << " of " << chunks.size() << " round-trip\n";
}

TEST(RoundTrip, CorpusPrograms) { RoundTripFolder("corpus"); }

TEST(RoundTrip, Snippets) { RoundTripFolder("snippets"); }

TEST(RoundTrip, OtherLayouts) { RoundTripFolder("variants"); }

}  // namespace
}  // namespace tavik
