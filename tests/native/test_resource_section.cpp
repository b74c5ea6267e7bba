// The resource section as the builder reads it and lays it out again: the
// places windres and the GNU linker give (measured on their output for one
// named RCDATA resource of each size below), the order of entries, a read
// and a layout that give each other back, and a damaged section refused
// with what is wrong instead of read outside its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pe/pe_image.h"
#include "tools/pe/resource_section.h"

namespace {

using Bytes = std::vector<unsigned char>;
using rsrc::Key;

constexpr uint32_t RVA = 0x22000;

rsrc::Tree OneResource(const std::string& name, const Bytes& data) {
  rsrc::Tree tree;
  rsrc::Insert(&tree, Key::Id(rsrc::TYPE_RCDATA), Key::Name(name), Key::Id(0), data.data(),
               static_cast<uint32_t>(data.size()));
  return tree;
}

struct WindresCase {
  const char* name;
  size_t dataSize;
  uint32_t nameAt, dataEntryAt, dataAt, sectionSize;
};

class WindresLayout : public ::testing::TestWithParam<WindresCase> {};

// i686-w64-mingw32-windres and ld 2.40 on "NAME RCDATA" with NAME and the
// data's size as below, read back from the linked program's .rsrc.
const WindresCase WINDRES_CASES[] = {
    {"A", 1, 0x48, 0x50, 0x60, 0x68},    {"A", 8, 0x48, 0x50, 0x60, 0x68},
    {"A", 9, 0x48, 0x50, 0x60, 0x70},    {"ABC", 5, 0x48, 0x50, 0x60, 0x68},
    {"ABCD", 1, 0x48, 0x58, 0x68, 0x70}, {"ABCDE", 9, 0x48, 0x58, 0x68, 0x78},
};

TEST_P(WindresLayout, PutsNameDataEntryAndDataWhereWindresDoes) {
  const WindresCase& c = GetParam();
  Bytes data(c.dataSize, 'x');
  Bytes section = rsrc::LayOut(OneResource(c.name, data), RVA);
  ASSERT_EQ(section.size(), c.sectionSize);
  // root -> type 10 -> name -> language 0 -> data entry
  uint32_t typeTable = pe::Get32(&section[16 + 4]) & 0x7FFFFFFF;
  uint32_t nameEntry = pe::Get32(&section[typeTable + 16]);
  uint32_t nameTable = pe::Get32(&section[typeTable + 16 + 4]) & 0x7FFFFFFF;
  uint32_t dataEntry = pe::Get32(&section[nameTable + 16 + 4]);
  EXPECT_EQ(nameEntry, 0x80000000u | c.nameAt);
  EXPECT_EQ(dataEntry, c.dataEntryAt);
  EXPECT_EQ(pe::Get32(&section[dataEntry]), RVA + c.dataAt);
  EXPECT_EQ(pe::Get32(&section[dataEntry + 4]), c.dataSize);
  EXPECT_EQ(0, std::memcmp(&section[c.dataAt], data.data(), data.size()));
  for (size_t i = c.dataAt + c.dataSize; i < section.size(); i++) EXPECT_EQ(section[i], 0) << "padding at " << i;
}

INSTANTIATE_TEST_SUITE_P(Measured, WindresLayout, ::testing::ValuesIn(WINDRES_CASES));

std::vector<std::string> Order(const rsrc::Tree& tree) {
  std::vector<std::string> order;
  for (const rsrc::Type& t : tree.types)
    for (const rsrc::Name& n : t.names)
      for (const rsrc::Resource& r : n.languages)
        order.push_back(t.key.Text() + "/" + n.key.Text() + "/" + r.language.Text());
  return order;
}

TEST(ResourceOrder, TypesByNumberNamesAheadOfNumbersNamesByCodeUnitsLanguagesAscending) {
  // As windres orders what it was given in another order (its names in
  // capitals already); the installer's payload joins between dialogs and
  // group icons.
  rsrc::Tree tree;
  unsigned char byte = 0;
  struct Item {
    uint32_t type;
    const char* name;  // null: the number
    uint32_t id, language;
  } items[] = {{24, nullptr, 1, 1033}, {14, nullptr, 2, 0}, {3, nullptr, 2, 0}, {10, "ZZ", 0, 0},
               {10, nullptr, 7, 0},    {10, "ABC", 0, 1033}, {10, "ABC", 0, 0}, {10, "AB", 0, 0},
               {10, "B", 0, 0},        {5, nullptr, 1537, 0}, {5, "INSTALL_DLG", 0, 0}, {3, nullptr, 1, 0},
               {10, "ABC", 0, 1031}};
  for (const Item& i : items)
    ASSERT_TRUE(rsrc::Insert(&tree, Key::Id(i.type), i.name ? Key::Name(i.name) : Key::Id(i.id), Key::Id(i.language),
                             &byte, 1));
  EXPECT_FALSE(rsrc::Insert(&tree, Key::Id(10), Key::Name("AB"), Key::Id(0), &byte, 1)) << "added twice";
  std::vector<std::string> expected = {"3/1/0",      "3/2/0",   "5/INSTALL_DLG/0", "5/1537/0",  "10/AB/0",
                                       "10/ABC/0",   "10/ABC/1031", "10/ABC/1033", "10/B/0", "10/ZZ/0",
                                       "10/7/0",     "14/2/0",  "24/1/1033"};
  EXPECT_EQ(Order(tree), expected);
}

// The resources of the installer, with data of several sizes and a named
// type, so that every level and the strings of two levels are laid out.
rsrc::Tree Installerlike(std::vector<Bytes>* store) {
  rsrc::Tree tree;
  struct Item {
    uint32_t type;
    const char* typeName;
    const char* name;
    uint32_t id, language, size;
  } items[] = {{3, nullptr, nullptr, 1, 0, 744},      {3, nullptr, nullptr, 2, 0, 744},
               {5, nullptr, "INSTALL_DLG", 0, 0, 2220}, {5, nullptr, nullptr, 1537, 0, 860},
               {14, nullptr, nullptr, 1, 0, 20},      {14, nullptr, nullptr, 2, 0, 20},
               {16, nullptr, nullptr, 1, 1033, 684},  {24, nullptr, nullptr, 1, 1033, 591},
               {0, "MYTYPE", "X", 0, 0, 3}};
  store->clear();
  store->reserve(std::size(items));
  for (const Item& i : items) {
    Bytes data(i.size);
    for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<unsigned char>(k * 7 + i.size);
    store->push_back(data);
    rsrc::Insert(&tree, i.typeName ? Key::Name(i.typeName) : Key::Id(i.type), i.name ? Key::Name(i.name) : Key::Id(i.id),
                 Key::Id(i.language), store->back().data(), i.size);
  }
  return tree;
}

TEST(ResourceSection, ReadsBackWhatItLaysOutAndLaysItOutTheSameAgain) {
  std::vector<Bytes> store;
  rsrc::Tree tree = Installerlike(&store);
  std::vector<rsrc::Placed> placed;
  Bytes section = rsrc::LayOut(tree, RVA, &placed);
  ASSERT_EQ(placed.size(), rsrc::ResourceCount(tree));
  for (const rsrc::Placed& p : placed) EXPECT_EQ(p.offset % 8, 0u) << "data on 8 bytes";
  EXPECT_EQ(section.size() % 8, 0u);

  rsrc::Tree read;
  ASSERT_EQ(rsrc::ReadTree(section.data(), static_cast<uint32_t>(section.size()), RVA,
                           static_cast<uint32_t>(section.size()), &read),
            "");
  EXPECT_EQ(Order(read), Order(tree));
  for (size_t i = 0; i < store.size(); i++) {
    const rsrc::Resource* r = nullptr;
    for (const rsrc::Type& t : read.types)
      for (const rsrc::Name& n : t.names)
        for (const rsrc::Resource& l : n.languages)
          if (l.size == store[i].size() && std::memcmp(l.data, store[i].data(), l.size) == 0) r = &l;
    EXPECT_NE(r, nullptr) << "resource " << i << " read back with its bytes";
  }
  EXPECT_EQ(rsrc::LayOut(read, RVA), section);
}

// A section of one resource, then a field or two changed: what ReadTree says.
struct Edit {
  uint32_t offset;
  int width;  // 2 or 4 bytes; 0: no edit
  uint32_t value;
};
struct Damage {
  const char* what;
  Edit edits[2];
  const char* says;
};

class DamagedSection : public ::testing::TestWithParam<Damage> {};

// One resource "AB" of 16 bytes: root at 0, type table at 0x18, name table
// at 0x30, the name at 0x48, the data entry at 0x50, the data at 0x60.
const uint32_t SUB = 0x80000000u;
const Damage DAMAGES[] = {
    {"a table beyond the end", {{0x14, 4, SUB | 0x200}}, "lies outside the section"},
    {"a table that is its own parent", {{0x18 + 20, 4, SUB | 0x18}}, "reached twice"},
    {"a name beyond the end", {{0x18 + 16, 4, SUB | 0x1000}}, "a name at offset 0x1000 lies outside"},
    {"a name longer than the section", {{0x48, 2, 0x7FFF}}, "runs past the section's end"},
    {"a data entry where a table should be", {{0x14, 4, 0x18}}, "is not three levels deep"},
    {"a table where the data entry should be", {{0x30 + 20, 4, SUB | 0x18}}, "is not three levels deep"},
    {"data beyond the end", {{0x50, 4, RVA + 0x5000}}, "lies outside the section"},
    {"data ahead of the section", {{0x50, 4, RVA - 4}}, "lies outside the section"},
    {"data running past the end", {{0x54, 4, 0x100}}, "lies outside the section"},
    {"more entries than the section holds", {{0x18 + 14, 2, 0x0FFF}}, "runs past the section's end"},
    {"a number counted as a name", {{12, 2, 1}, {14, 2, 0}}, "names ahead of its numbers"},
};

TEST_P(DamagedSection, IsRefusedWithWhatIsWrong) {
  const Damage& d = GetParam();
  Bytes data(16, 0x42);
  Bytes section = rsrc::LayOut(OneResource("AB", data), RVA);
  ASSERT_EQ(section.size(), 0x70u);
  for (const Edit& e : d.edits) {
    if (e.width == 4) pe::Put32(&section[e.offset], e.value);
    if (e.width == 2) {
      section[e.offset] = static_cast<unsigned char>(e.value);
      section[e.offset + 1] = static_cast<unsigned char>(e.value >> 8);
    }
  }
  rsrc::Tree tree;
  std::string problem = rsrc::ReadTree(section.data(), static_cast<uint32_t>(section.size()), RVA,
                                       static_cast<uint32_t>(section.size()), &tree);
  EXPECT_NE(problem.find(d.says), std::string::npos) << d.what << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(OneFieldChanged, DamagedSection, ::testing::ValuesIn(DAMAGES));

TEST(ResourceSection, TwoEntriesOfOneKeyAreRefused) {
  Bytes data(4, 1);
  rsrc::Tree tree = OneResource("AB", data);
  rsrc::Insert(&tree, Key::Id(rsrc::TYPE_RCDATA), Key::Name("AC"), Key::Id(0), data.data(), 4);
  Bytes section = rsrc::LayOut(tree, RVA);
  // The type table's two entries point at their names: make the second's the first's.
  uint32_t typeTable = pe::Get32(&section[16 + 4]) & 0x7FFFFFFF;
  pe::Put32(&section[typeTable + 16 + 8], pe::Get32(&section[typeTable + 16]));
  rsrc::Tree read;
  std::string problem = rsrc::ReadTree(section.data(), static_cast<uint32_t>(section.size()), RVA,
                                       static_cast<uint32_t>(section.size()), &read);
  EXPECT_NE(problem.find("lists name AB twice"), std::string::npos) << problem;
}

TEST(ResourceSection, EveryCutOfASectionIsReadOrRefusedWithinItsBytes) {
  // Under the sanitizers: no read outside the bytes given, wherever the cut;
  // only the padding behind the last resource's data may go.
  std::vector<Bytes> store;
  std::vector<rsrc::Placed> placed;
  rsrc::Tree tree = Installerlike(&store);
  Bytes section = rsrc::LayOut(tree, RVA, &placed);
  size_t dataEnd = 0;
  for (const rsrc::Placed& p : placed) dataEnd = std::max<size_t>(dataEnd, p.offset + p.resource->size);
  ASSERT_LT(dataEnd, section.size());
  for (size_t size = 0; size <= section.size(); size++) {
    Bytes cut(section.begin(), section.begin() + static_cast<long>(size));
    rsrc::Tree read;
    std::string problem = rsrc::ReadTree(cut.data(), static_cast<uint32_t>(size), RVA, static_cast<uint32_t>(size), &read);
    if (size < dataEnd) {
      EXPECT_FALSE(problem.empty()) << "a section cut to " << size << " bytes was read as whole";
    } else {
      EXPECT_EQ(problem, "") << "cut to " << size << " bytes, in the padding";
    }
  }
}

}  // namespace
