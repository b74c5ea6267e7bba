#!/usr/bin/python3
"""Installers made from the stub, read back with pefile (Debian's
python3-pefile), a reader that is not ours: each is the stub with its
resource section rebuilt and nothing else changed but the fields that
depend on that section's size.

  check_resources.py STUB INSTALLER...

For each installer: pefile reads it without a warning; its sections follow
one another as the linker lays them out (virtual addresses and file offsets
in order, raw sizes on the file alignment, the size of the image); the PE
checksum is pefile's; the resource and relocation directories cover their
sections; every resource of the stub is there once with the same bytes, and
TOVIALL (RCDATA, language neutral) once more, the data in the order of the
types (icons, dialogs, TOVIALL, group icons, version, manifest), each on 8
bytes inside the section; the payload starts with the marker, which appears
nowhere ahead of it, and ends with CR LF; the checksum record holds the
payload's weighted checksum; the headers and the sections ahead of .rsrc
are the stub's, but for the fields named above. Exit 0 when all hold.
"""
import struct
import sys

import pefile

RT_RCDATA = 10
PAYLOAD = "TOVIALL"
MARKER = b"A" + b"RNI"  # as the installer builds it
RECORD_SECTION = b".tovisum"
RECORD_TAG = b"TOVISUM1"

failures = 0


def check(ok, text):
    global failures
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures += 1
    return ok


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def section(pe, name):
    for s in pe.sections:
        if s.Name.rstrip(b"\0") == name:
            return s
    return None


def resources(pe):
    """(type, name, language) -> (rva, size, code page), in the tree's order."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                key = (str(t.name) if t.name else t.id, str(n.name) if n.name else n.id, lang.id)
                d = lang.data.struct
                found.append((key, d.OffsetToData, d.Size, d.CodePage))
    return found


def weighted_checksum(covered):
    total, weight = 0, 1
    for b in covered:
        if weight < 4:
            total += b * weight
            weight += 1
        else:
            total -= b * 4
            weight = 1
    return total & 0xFFFFFFFF


def check_installer(path, stub, stub_bytes):
    name = path.rsplit("/", 1)[-1]
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    check(not pe.get_warnings(), "%s: pefile reads it without warnings %s" % (name, pe.get_warnings() or ""))
    opt = pe.OPTIONAL_HEADER
    sa, fa = opt.SectionAlignment, opt.FileAlignment

    # The sections, as the linker lays them out.
    laid_out = True
    va, raw = align(opt.SizeOfHeaders, sa), align(opt.SizeOfHeaders, fa)
    for s in pe.sections:
        laid_out &= s.VirtualAddress == va and s.SizeOfRawData % fa == 0
        if s.SizeOfRawData:
            laid_out &= s.PointerToRawData == raw and s.SizeOfRawData == align(s.Misc_VirtualSize, fa)
            raw += s.SizeOfRawData
        va = align(s.VirtualAddress + s.Misc_VirtualSize, sa)
    check(laid_out, "%s: sections follow one another on the alignments (0x%X, 0x%X)" % (name, sa, fa))
    check(opt.SizeOfImage == va, "%s: the size of the image, 0x%X, is where the last section ends" % (name, opt.SizeOfImage))
    check(raw == len(data), "%s: the file ends where the last section does (%d bytes)" % (name, len(data)))
    check(opt.CheckSum == pe.generate_checksum(), "%s: PE checksum 0x%08X is pefile's" % (name, opt.CheckSum))

    rsrc, reloc = section(pe, b".rsrc"), section(pe, b".reloc")
    dirs = opt.DATA_DIRECTORY
    res_dir = dirs[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    rel_dir = dirs[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    stub_reloc = section(stub, b".reloc")
    check(res_dir.VirtualAddress == rsrc.VirtualAddress and res_dir.Size == rsrc.Misc_VirtualSize,
          "%s: the resource directory covers .rsrc (0x%X bytes)" % (name, res_dir.Size))
    check(reloc is not None and rel_dir.VirtualAddress == reloc.VirtualAddress and
          rel_dir.Size == stub.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size and
          data[reloc.PointerToRawData:reloc.PointerToRawData + reloc.SizeOfRawData] ==
          stub_bytes[stub_reloc.PointerToRawData:stub_reloc.PointerToRawData + stub_reloc.SizeOfRawData],
          "%s: the base relocations are the stub's, behind .rsrc, and pointed at" % name)

    # The resources.
    mine, theirs = resources(pe), resources(stub)
    keys = [k for k, _, _, _ in mine]
    check(len(keys) == len(set(keys)), "%s: every resource once (%d)" % (name, len(keys)))
    payload_key = (RT_RCDATA, PAYLOAD, 0)
    check(keys.count(payload_key) == 1 and [k for k in keys if k != payload_key] == [k for k, _, _, _ in theirs],
          "%s: the stub's resources and TOVIALL (RCDATA, language neutral), no other" % name)
    by_key = {k: (rva, size, cp) for k, rva, size, cp in mine}
    same = all(pe.get_data(by_key[k][0], by_key[k][1]) == stub.get_data(rva, size) and by_key[k][2] == cp
               for k, rva, size, cp in theirs)
    check(same, "%s: each of the stub's resources with its bytes and code page" % name)
    rvas = [rva for _, rva, _, _ in mine]
    types = [k[0] for k in keys]
    type_order = lambda t: (1, t, "") if isinstance(t, int) else (0, 0, t)  # names ahead of numbers
    check(rvas == sorted(rvas) and types == sorted(types, key=type_order),
          "%s: data in the order of the types %s" % (name, " ".join(str(t) for t in sorted(set(types), key=type_order))))
    order = [t for t in (3, 5, 10, 14, 16, 24) if t in types]
    firsts = [min(rva for (t, _, _), rva, _, _ in mine if t == ty) for ty in order]
    check(order[:2] == [3, 5] and 10 in order and firsts == sorted(firsts) and
          all(ty < 10 for ty in order[:order.index(10)]) and all(ty > 10 for ty in order[order.index(10) + 1:]),
          "%s: TOVIALL behind the icons and dialogs, ahead of the group icons, version and manifest" % name)
    inside = all(rva % 8 == 0 and rsrc.VirtualAddress <= rva and
                 rva + size <= rsrc.VirtualAddress + min(rsrc.Misc_VirtualSize, rsrc.SizeOfRawData)
                 for _, rva, size, _ in mine)
    check(inside, "%s: each resource's data on 8 bytes, inside .rsrc's bytes" % name)

    # The payload and its checksum record.
    rva, size, _ = by_key[payload_key]
    payload = pe.get_data(rva, size)
    at = pe.get_offset_from_rva(rva)
    check(payload[:4] == MARKER and payload[-2:] == b"\r\n" and data.find(MARKER) == at,
          "%s: the payload at offset %d opens with the marker, found nowhere ahead, and ends with CR LF" % (name, at))
    record = section(pe, RECORD_SECTION)
    tag, recorded = struct.unpack_from("<8sI", data, record.PointerToRawData)
    expected = weighted_checksum(payload[4:len(payload) - 6])
    check(tag == RECORD_TAG and recorded == expected,
          "%s: the checksum record holds the payload's weighted checksum 0x%08X" % (name, expected))

    # The rest is the stub's: the headers but for the fields that follow
    # .rsrc's size, the sections ahead of it but for the record's value.
    def masked_headers(p, b):
        h = bytearray(b[:p.OPTIONAL_HEADER.SizeOfHeaders])
        o = p.OPTIONAL_HEADER.get_file_offset()
        for field in (8, 56, 64, 96 + 8 * 2 + 4, 96 + 8 * 5, 96 + 8 * 5 + 4):  # init. data, image, checksum, dirs
            h[o + field:o + field + 4] = b"\0" * 4
        for s in p.sections:
            if s.Name.rstrip(b"\0") in (b".rsrc", b".reloc"):
                so = s.get_file_offset()
                h[so + 8:so + 24] = b"\0" * 16
        return bytes(h)
    check(masked_headers(pe, data) == masked_headers(stub, stub_bytes), "%s: the headers are the stub's otherwise" % name)
    ahead = bytearray(data[:rsrc.PointerToRawData])
    ahead[:opt.SizeOfHeaders] = stub_bytes[:opt.SizeOfHeaders]
    ahead[record.PointerToRawData + 8:record.PointerToRawData + 12] = b"\0" * 4
    stub_ahead = bytearray(stub_bytes[:section(stub, b".rsrc").PointerToRawData])
    stub_ahead[record.PointerToRawData + 8:record.PointerToRawData + 12] = b"\0" * 4
    check(ahead == stub_ahead, "%s: the sections ahead of .rsrc are the stub's, but for the checksum" % name)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    stub_bytes = open(sys.argv[1], "rb").read()
    stub = pefile.PE(data=stub_bytes)
    check(not resources(stub) or all(k != (RT_RCDATA, PAYLOAD, 0) for k, _, _, _ in resources(stub)),
          "the stub carries no payload")
    for path in sys.argv[2:]:
        check_installer(path, stub, stub_bytes)
    print("check_resources: %s" % ("passed" if failures == 0 else "%d check(s) failed" % failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
