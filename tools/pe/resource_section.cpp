#include "pe/resource_section.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "pe/pe_image.h"
#include "text_format.h"

namespace rsrc {

namespace {

using text::Format;

constexpr uint32_t TABLE_SIZE = 16, ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
constexpr uint32_t HIGH_BIT = 0x80000000u;
// windres and ld put the strings' end and every resource's data on this.
constexpr uint32_t DATA_ALIGNMENT = 8;
constexpr int LEVELS = 3;  // type, name, language

void Put16(std::vector<unsigned char>& out, uint32_t at, uint32_t value) {
  out[at] = static_cast<unsigned char>(value);
  out[at + 1] = static_cast<unsigned char>(value >> 8);
}

uint32_t Align(uint32_t value) { return static_cast<uint32_t>(pe::AlignUp(value, DATA_ALIGNMENT)); }

const char* LevelName(int depth) { return depth == 0 ? "type" : depth == 1 ? "name" : "language"; }

// Reads the tables below one table; entries of the last level are data.
class TreeReader {
 public:
  TreeReader(const unsigned char* section, uint32_t rawSize, uint32_t rva, uint32_t virtualSize)
      : s_(section), raw_(rawSize), rva_(rva), limit_(std::min(rawSize, virtualSize)) {}

  std::string Read(Tree* tree) {
    std::string problem = ReadAll(tree);
    return problem.empty() ? CheckNothingShared() : problem;
  }

 private:
  struct Entry {
    Key key;
    uint32_t target;  // a table's or a data entry's offset
  };

  // Bytes of the section that one part of the tree takes.
  struct Span {
    uint64_t begin, end;
    std::string what;
  };

  void Note(uint64_t begin, uint64_t end, std::string what) {
    if (end > begin) spans_.push_back({begin, end, std::move(what)});
  }

  std::string CheckNothingShared() {
    std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < spans_.size(); i++)
      if (spans_[i].begin < spans_[i - 1].end)
        return Format("%s and %s share bytes at offset 0x%llX (a resource section shares no data or names)",
                      spans_[i - 1].what.c_str(), spans_[i].what.c_str(),
                      static_cast<unsigned long long>(spans_[i].begin));
    return "";
  }

  std::string ReadAll(Tree* tree) {
    std::vector<Entry> types;
    std::string problem = ReadTable(0, 0, "the root", &tree->root, &types);
    for (size_t t = 0; problem.empty() && t < types.size(); t++) {
      Type type;
      type.key = types[t].key;
      std::vector<Entry> names;
      std::string where = "type " + type.key.Text();
      problem = ReadTable(types[t].target, 1, where, &type.table, &names);
      for (size_t n = 0; problem.empty() && n < names.size(); n++) {
        Name name;
        name.key = names[n].key;
        std::vector<Entry> languages;
        problem = ReadTable(names[n].target, 2, where + ", name " + name.key.Text(), &name.table, &languages);
        for (size_t l = 0; problem.empty() && l < languages.size(); l++) {
          Resource r;
          r.language = languages[l].key;
          problem = ReadData(languages[l].target, where + ", name " + name.key.Text() + ", language " +
                                                      r.language.Text(), &r);
          name.languages.push_back(r);
        }
        type.names.push_back(std::move(name));
      }
      tree->types.push_back(std::move(type));
    }
    return problem;
  }

  std::string ReadKey(uint32_t field, Key* key) {
    if (!(field & HIGH_BIT)) {
      *key = Key::Id(field);
      return "";
    }
    uint32_t at = field & ~HIGH_BIT;
    if (uint64_t(at) + 2 > limit_) return Format("a name at offset 0x%X lies outside the section", at);
    uint32_t length = pe::Get16(s_ + at);
    if (uint64_t(at) + 2 + 2ull * length > limit_)
      return Format("the name at offset 0x%X runs past the section's end", at);
    Note(at, uint64_t(at) + 2 + 2ull * length, Format("the name at offset 0x%X", at));
    key->named = true;
    key->name.clear();
    for (uint32_t i = 0; i < length; i++) key->name += static_cast<char16_t>(pe::Get16(s_ + at + 2 + 2 * i));
    return "";
  }

  std::string ReadTable(uint32_t at, int depth, const std::string& where, TableHeader* header,
                        std::vector<Entry>* entries) {
    if (uint64_t(at) + TABLE_SIZE > limit_)
      return Format("the table of %s at offset 0x%X lies outside the section", where.c_str(), at);
    if (!seen_.insert(at).second)
      return Format("the table at offset 0x%X is reached twice (from %s)", at, where.c_str());
    const unsigned char* t = s_ + at;
    header->characteristics = pe::Get32(t);
    header->timeDateStamp = pe::Get32(t + 4);
    header->majorVersion = pe::Get16(t + 8);
    header->minorVersion = pe::Get16(t + 10);
    uint32_t named = pe::Get16(t + 12), ids = pe::Get16(t + 14);
    uint64_t count = uint64_t(named) + ids;
    if (at + TABLE_SIZE + count * ENTRY_SIZE > limit_)
      return Format("the table of %s at offset 0x%X runs past the section's end", where.c_str(), at);
    Note(at, at + TABLE_SIZE + count * ENTRY_SIZE, "the table of " + where);
    for (uint64_t i = 0; i < count; i++) {
      const unsigned char* e = t + TABLE_SIZE + i * ENTRY_SIZE;
      Entry entry;
      std::string problem = ReadKey(pe::Get32(e), &entry.key);
      if (!problem.empty()) return problem;
      if (entry.key.named != (i < named))
        return Format("the table of %s does not list its names ahead of its numbers", where.c_str());
      uint32_t target = pe::Get32(e + 4);
      bool subdirectory = (target & HIGH_BIT) != 0;
      if (subdirectory != (depth + 1 < LEVELS))
        return Format("%s, %s %s, is not three levels deep (type, name, language)", where.c_str(),
                      LevelName(depth), entry.key.Text().c_str());
      entry.target = target & ~HIGH_BIT;
      entries->push_back(entry);
    }
    std::vector<Key> keys;
    for (const Entry& e : *entries) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end(), KeyLess);
    for (size_t i = 1; i < keys.size(); i++)
      if (KeyEqual(keys[i - 1], keys[i]))
        return Format("%s lists %s %s twice", where.c_str(), LevelName(depth), keys[i].Text().c_str());
    // Windows looks entries up by halving, and a resource joins the tree at
    // its place in that order: a table out of order hides resources.
    for (size_t i = 1; i < entries->size(); i++)
      if (!KeyLess((*entries)[i - 1].key, (*entries)[i].key))
        return Format("%s lists %s %s out of order, after %s %s", where.c_str(), LevelName(depth),
                      (*entries)[i].key.Text().c_str(), LevelName(depth), (*entries)[i - 1].key.Text().c_str());
    return "";
  }

  std::string ReadData(uint32_t at, const std::string& where, Resource* r) {
    if (uint64_t(at) + DATA_ENTRY_SIZE > limit_)
      return Format("the data entry of %s lies outside the section", where.c_str());
    uint32_t dataRva = pe::Get32(s_ + at);
    r->size = pe::Get32(s_ + at + 4);
    r->codePage = pe::Get32(s_ + at + 8);
    r->reserved = pe::Get32(s_ + at + 12);
    if (dataRva < rva_ || uint64_t(dataRva - rva_) + r->size > raw_)
      return Format("the data of %s (%u bytes at 0x%X) lies outside the section", where.c_str(), r->size, dataRva);
    r->data = s_ + (dataRva - rva_);
    Note(at, uint64_t(at) + DATA_ENTRY_SIZE, "the data entry of " + where);
    Note(dataRva - rva_, uint64_t(dataRva - rva_) + r->size, "the data of " + where);
    return "";
  }

  const unsigned char* s_;
  uint32_t raw_, rva_, limit_;
  std::set<uint32_t> seen_;
  std::vector<Span> spans_;
};

template <typename T>
typename std::vector<T>::iterator Place(std::vector<T>& items, const Key& key, bool* found) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return !KeyLess(item.key, key); });
  *found = it != items.end() && KeyEqual(it->key, key);
  return it;
}

}  // namespace

Key Key::Id(uint32_t id) {
  Key k;
  k.id = id;
  return k;
}

Key Key::Name(const std::string& ascii) {
  Key k;
  k.named = true;
  for (char c : ascii) k.name += static_cast<char16_t>(static_cast<unsigned char>(c));
  return k;
}

std::string Key::Text() const {
  if (!named) return std::to_string(id);
  std::string text;
  for (char16_t c : name) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += Format("\\u%04X", static_cast<unsigned>(c));
    }
  }
  return text;
}

bool KeyLess(const Key& a, const Key& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  return a.name < b.name;
}

bool KeyEqual(const Key& a, const Key& b) { return a.named == b.named && (a.named ? a.name == b.name : a.id == b.id); }

std::string ReadTree(const unsigned char* section, uint32_t rawSize, uint32_t rva, uint32_t virtualSize,
                     Tree* tree) {
  *tree = Tree();
  return TreeReader(section, rawSize, rva, virtualSize).Read(tree);
}

const Resource* Find(const Tree& tree, const Key& type, const Key& name, const Key& language) {
  for (const Type& t : tree.types) {
    if (!KeyEqual(t.key, type)) continue;
    for (const Name& n : t.names) {
      if (!KeyEqual(n.key, name)) continue;
      for (const Resource& r : n.languages)
        if (KeyEqual(r.language, language)) return &r;
    }
  }
  return nullptr;
}

size_t ResourceCount(const Tree& tree) {
  size_t n = 0;
  for (const Type& t : tree.types)
    for (const Name& name : t.names) n += name.languages.size();
  return n;
}

bool Insert(Tree* tree, const Key& type, const Key& name, const Key& language, const unsigned char* data,
            uint32_t size) {
  bool found = false;
  auto t = Place(tree->types, type, &found);
  if (!found) {
    Type added;
    added.key = type;
    t = tree->types.insert(t, added);
  }
  auto n = Place(t->names, name, &found);
  if (!found) {
    Name added;
    added.key = name;
    n = t->names.insert(n, added);
  }
  auto it = std::find_if(n->languages.begin(), n->languages.end(),
                         [&](const Resource& r) { return !KeyLess(r.language, language); });
  if (it != n->languages.end() && KeyEqual(it->language, language)) return false;
  Resource r;
  r.language = language;
  r.data = data;
  r.size = size;
  n->languages.insert(it, r);
  return true;
}

uint64_t LaidOutSize(const Tree& tree) {
  auto align = [](uint64_t v) { return pe::AlignUp(v, DATA_ALIGNMENT); };
  auto stringSize = [](const Key& k) { return k.named ? 2 + 2 * uint64_t(k.name.size()) : 0; };
  uint64_t tables = TABLE_SIZE + ENTRY_SIZE * uint64_t(tree.types.size()), strings = 0, resources = 0;
  for (const Type& t : tree.types) {
    tables += TABLE_SIZE + ENTRY_SIZE * uint64_t(t.names.size());
    strings += stringSize(t.key);
    for (const Name& n : t.names) {
      tables += TABLE_SIZE + ENTRY_SIZE * uint64_t(n.languages.size());
      strings += stringSize(n.key);
      for (const Resource& r : n.languages) {
        strings += stringSize(r.language);
        resources++;
      }
    }
  }
  uint64_t at = align(tables + strings) + DATA_ENTRY_SIZE * resources;
  for (const Type& t : tree.types)
    for (const Name& n : t.names)
      for (const Resource& r : n.languages) {
        at = align(at) + r.size;
      }
  return align(at);
}

std::vector<unsigned char> LayOut(const Tree& tree, uint32_t rva, std::vector<Placed>* placed) {
  // Every offset below grows towards the size, so none of them wraps once it fits.
  if (LaidOutSize(tree) > UINT32_MAX) return {};
  auto tableSize = [](size_t entries) { return static_cast<uint32_t>(TABLE_SIZE + ENTRY_SIZE * entries); };
  // Offsets of the tables, depth first; the strings in the order of the tables.
  std::vector<const Key*> strings;
  auto noteString = [&](const Key& k) {
    if (k.named) strings.push_back(&k);
  };
  uint32_t at = tableSize(tree.types.size());
  std::vector<uint32_t> typeAt, nameAt;
  for (const Type& t : tree.types) noteString(t.key);
  for (const Type& t : tree.types) {
    typeAt.push_back(at);
    at += tableSize(t.names.size());
    for (const Name& n : t.names) noteString(n.key);
    for (const Name& n : t.names) {
      nameAt.push_back(at);
      at += tableSize(n.languages.size());
      for (const Resource& r : n.languages) noteString(r.language);
    }
  }
  std::vector<uint32_t> stringAt;
  for (const Key* k : strings) {
    stringAt.push_back(at);
    at += static_cast<uint32_t>(2 + 2 * k->name.size());
  }
  at = Align(at);
  uint32_t dataEntriesAt = at;
  size_t resources = ResourceCount(tree);
  at += static_cast<uint32_t>(DATA_ENTRY_SIZE * resources);
  std::vector<uint32_t> dataAt;
  for (const Type& t : tree.types)
    for (const Name& n : t.names)
      for (const Resource& r : n.languages) {
        at = Align(at);
        dataAt.push_back(at);
        at += r.size;
      }
  std::vector<unsigned char> out(Align(at), 0);

  size_t nextString = 0, nextName = 0, nextData = 0;
  auto keyField = [&](const Key& k) {
    return k.named ? HIGH_BIT | stringAt[nextString++] : k.id;
  };
  auto writeTable = [&](uint32_t offset, const TableHeader& h, size_t named, size_t ids) {
    pe::Put32(&out[offset], h.characteristics);
    pe::Put32(&out[offset + 4], h.timeDateStamp);
    Put16(out, offset + 8, h.majorVersion);
    Put16(out, offset + 10, h.minorVersion);
    Put16(out, offset + 12, static_cast<uint32_t>(named));
    Put16(out, offset + 14, static_cast<uint32_t>(ids));
  };
  auto countNamed = [](const auto& items, auto keyOf) {
    size_t n = 0;
    for (const auto& item : items) n += keyOf(item).named ? 1 : 0;
    return n;
  };
  auto typeKey = [](const Type& t) -> const Key& { return t.key; };
  auto nameKey = [](const Name& n) -> const Key& { return n.key; };
  auto languageKey = [](const Resource& r) -> const Key& { return r.language; };

  size_t named = countNamed(tree.types, typeKey);
  writeTable(0, tree.root, named, tree.types.size() - named);
  for (size_t i = 0; i < tree.types.size(); i++) {
    uint32_t e = static_cast<uint32_t>(TABLE_SIZE + ENTRY_SIZE * i);
    pe::Put32(&out[e], keyField(tree.types[i].key));
    pe::Put32(&out[e + 4], HIGH_BIT | typeAt[i]);
  }
  for (size_t ti = 0; ti < tree.types.size(); ti++) {
    const Type& t = tree.types[ti];
    named = countNamed(t.names, nameKey);
    writeTable(typeAt[ti], t.table, named, t.names.size() - named);
    size_t firstName = nextName;
    for (size_t i = 0; i < t.names.size(); i++) {
      uint32_t e = static_cast<uint32_t>(typeAt[ti] + TABLE_SIZE + ENTRY_SIZE * i);
      pe::Put32(&out[e], keyField(t.names[i].key));
      pe::Put32(&out[e + 4], HIGH_BIT | nameAt[firstName + i]);
    }
    for (size_t ni = 0; ni < t.names.size(); ni++) {
      const Name& n = t.names[ni];
      uint32_t table = nameAt[nextName++];
      named = countNamed(n.languages, languageKey);
      writeTable(table, n.table, named, n.languages.size() - named);
      for (size_t i = 0; i < n.languages.size(); i++) {
        const Resource& r = n.languages[i];
        uint32_t e = static_cast<uint32_t>(table + TABLE_SIZE + ENTRY_SIZE * i);
        uint32_t entry = static_cast<uint32_t>(dataEntriesAt + DATA_ENTRY_SIZE * nextData);
        pe::Put32(&out[e], keyField(r.language));
        pe::Put32(&out[e + 4], entry);
        pe::Put32(&out[entry], rva + dataAt[nextData]);
        pe::Put32(&out[entry + 4], r.size);
        pe::Put32(&out[entry + 8], r.codePage);
        pe::Put32(&out[entry + 12], r.reserved);
        std::copy(r.data, r.data + r.size, out.begin() + dataAt[nextData]);
        if (placed) placed->push_back({&r, dataAt[nextData]});
        nextData++;
      }
    }
  }
  for (size_t i = 0; i < strings.size(); i++) {
    const std::u16string& s = strings[i]->name;
    Put16(out, stringAt[i], static_cast<uint32_t>(s.size()));
    for (size_t c = 0; c < s.size(); c++) Put16(out, static_cast<uint32_t>(stringAt[i] + 2 + 2 * c), s[c]);
  }
  return out;
}

}  // namespace rsrc
