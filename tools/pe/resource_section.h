// A program's resource section (.rsrc) as a tree of types, names and
// languages: read from a linked program, given one more resource, and laid
// out again byte for byte as windres and the GNU linker lay it out, so that
// a program given its resources afterwards equals one linked with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsrc {

enum : uint32_t {
  TYPE_ICON = 3,
  TYPE_DIALOG = 5,
  TYPE_RCDATA = 10,
  TYPE_GROUP_ICON = 14,
  TYPE_VERSION = 16,
  TYPE_MANIFEST = 24,
  LANGUAGE_NEUTRAL = 0,
};

// An entry's key: a number, or a name (UTF-16, as stored).
struct Key {
  bool named = false;
  uint32_t id = 0;
  std::u16string name;

  static Key Id(uint32_t id);
  static Key Name(const std::string& ascii);
  std::string Text() const;  // "14" or "TOVIALL" (other characters as \uXXXX)
};

// The order of a directory's entries: names ahead of numbers, names by
// their UTF-16 code units (a prefix first), numbers ascending.
bool KeyLess(const Key& a, const Key& b);
bool KeyEqual(const Key& a, const Key& b);

// A directory table's own fields besides its entries (zero from windres).
struct TableHeader {
  uint32_t characteristics = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
};

struct Resource {  // one language of one name of one type: a data entry
  Key language;
  uint32_t codePage = 0;
  uint32_t reserved = 0;
  const unsigned char* data = nullptr;  // not owned
  uint32_t size = 0;
};

struct Name {
  Key key;
  TableHeader table;
  std::vector<Resource> languages;
};

struct Type {
  Key key;
  TableHeader table;
  std::vector<Name> names;
};

struct Tree {
  TableHeader root;
  std::vector<Type> types;
};

// Reads the tree from a resource section: section holds its raw bytes
// (rawSize of them), loaded at rva with virtualSize bytes. Every table,
// name and data entry must lie inside it, tables three levels deep (type,
// name, language), each table reached once, no key twice in a table, and
// every resource's data inside the section's raw bytes (the data pointers
// of the tree point there). No two tables, names, data entries or
// resources' data share a byte, as a linker lays them out: a tree that
// reuses them would lay out far larger than the section it came from.
// Returns "" or what is wrong.
std::string ReadTree(const unsigned char* section, uint32_t rawSize, uint32_t rva, uint32_t virtualSize,
                     Tree* tree);

// The resource of that type, name and language, or null.
const Resource* Find(const Tree& tree, const Key& type, const Key& name, const Key& language);
size_t ResourceCount(const Tree& tree);

// Adds a resource where windres would have put it, by KeyLess at every
// level. Returns false when the tree holds it already.
bool Insert(Tree* tree, const Key& type, const Key& name, const Key& language, const unsigned char* data,
            uint32_t size);

// Where LayOut put a resource's data, as an offset in the section.
struct Placed {
  const Resource* resource;
  uint32_t offset;
};

// The section's bytes for the tree loaded at rva, as windres and ld write
// them: the directory tables depth first (root, then each type's table
// followed by its names' tables), the name strings in the order of the
// tables, the data entries and the data in the order of the tree, the
// strings' end and each resource's data at a multiple of 8, zeros between,
// and the section's size a multiple of 8. placed, when given, gets every
// resource's data offset in that order.
// Returns no bytes when the section would not fit in 32 bits (LaidOutSize).
std::vector<unsigned char> LayOut(const Tree& tree, uint32_t rva, std::vector<Placed>* placed = nullptr);

// The size of LayOut's section for tree, counted so that it cannot wrap.
uint64_t LaidOutSize(const Tree& tree);

}  // namespace rsrc
