/*
 * Checks a shared library file without loading it. libraryFileProblem looks at the path, opens it
 * without waiting, and checks through the descriptor that it is still a regular file. It then
 * gives the file to libelf, and describedLength finds the furthest byte the ELF headers place in
 * the file. That end is compared with the file's size, so a file cut short is reported before the
 * loader maps past its end.
 */
#include "tools/common/LibraryFile.h"

#include "platform/RegularFileReading.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Pellucida::tools
{
namespace
{
/** The end of `count` entries of `size` bytes from `offset`, saturated (never wraps). */
uint64_t endOf (uint64_t offset, uint64_t count, uint64_t size)
{
    // Saturates instead of wrapping: offset 64, count 2^60, size 64 gives (UINT64_MAX-64)/64 <
    // 2^60, so UINT64_MAX, which is past any file's size. A size of zero cannot overflow.
    if (size != 0 && count > (UINT64_MAX - offset) / size)
        return UINT64_MAX;
    return offset + count * size;
}

/** The end of the last byte the headers of `elf` place in the file, or a reason in `why`. The
    headers are read only once they are known to lie within `fileSize` bytes. */
uint64_t describedLength (Elf* elf, uint64_t fileSize, std::string& why)
{
    GElf_Ehdr header {};
    if (gelf_getehdr (elf, &header) == nullptr)
    {
        why = "is not a library: its ELF header cannot be read (" + std::string (elf_errmsg (-1)) + ")";
        return 0;
    }
    uint64_t end = gelf_fsize (elf, ELF_T_EHDR, 1, EV_CURRENT);

    size_t programs = 0, sections = 0;
    if (elf_getphdrnum (elf, &programs) != 0 || elf_getshdrnum (elf, &sections) != 0)
    {
        why = "is damaged: its headers cannot be counted (" + std::string (elf_errmsg (-1)) + ")";
        return 0;
    }
    const auto programTable = endOf (header.e_phoff, programs, gelf_fsize (elf, ELF_T_PHDR, 1, EV_CURRENT));
    const auto sectionTable = endOf (header.e_shoff, sections, gelf_fsize (elf, ELF_T_SHDR, 1, EV_CURRENT));
    // A table with no entries counts for nothing, whatever its offset field holds.
    end = std::max ({ end, programs > 0 ? programTable : 0, sections > 0 ? sectionTable : 0 });
    // The tables reach past the file, so their entries are not read; the caller reports the file
    // as cut short with this end.
    if (end > fileSize)
        return end;

    for (size_t i = 0; i < programs; ++i)
    {
        GElf_Phdr program {};
        if (gelf_getphdr (elf, static_cast<int> (i), &program) == nullptr)
        {
            why = "is damaged: a program header cannot be read (" + std::string (elf_errmsg (-1)) + ")";
            return 0;
        }
        // PT_NULL entries are unused, and their offsets and sizes describe no bytes.
        if (program.p_type != PT_NULL)
            end = std::max (end, endOf (program.p_offset, 1, program.p_filesz));
    }
    for (Elf_Scn* section = elf_nextscn (elf, nullptr); section != nullptr; section = elf_nextscn (elf, section))
    {
        GElf_Shdr described {};
        if (gelf_getshdr (section, &described) == nullptr)
        {
            why = "is damaged: a section header cannot be read (" + std::string (elf_errmsg (-1)) + ")";
            return 0;
        }
        // SHT_NOBITS sections (such as .bss) take no bytes in the file, and SHT_NULL describes
        // none.
        if (described.sh_type != SHT_NOBITS && described.sh_type != SHT_NULL)
            end = std::max (end, endOf (described.sh_offset, 1, described.sh_size));
    }
    return end;
}
} // namespace

std::string libraryFileProblem (const std::string& path)
{
    // The path first, then the descriptor: a pipe or a device is never opened in a way that waits.
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "is missing" : "cannot be read (" + std::string (std::strerror (errno)) + ")";
    if (! S_ISREG (info.st_mode))
        return "is " + platform::describeFileKind (info.st_mode) + ", not a file";
    // O_NONBLOCK keeps open from waiting if a pipe took the file's place after the stat.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return "cannot be read (" + std::string (std::strerror (errno)) + ")";
    // Checked again through the descriptor, because the path may name something else by now.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return "is not a regular file";
    }

    std::string why;
    // libelf needs elf_version called before elf_begin.
    elf_version (EV_CURRENT);
    Elf* elf = elf_begin (fd, ELF_C_READ, nullptr);
    const auto size = static_cast<uint64_t> (info.st_size);
    uint64_t needed = 0;
    if (elf == nullptr || elf_kind (elf) != ELF_K_ELF)
        why = "is not a library (it holds no ELF header" + (elf == nullptr ? ": " + std::string (elf_errmsg (-1)) : std::string()) + ")";
    else
        needed = describedLength (elf, size, why);
    if (elf != nullptr)
        elf_end (elf);
    ::close (fd);
    // Only when no other reason was found. UINT64_MAX is the saturated end from endOf, so it is
    // reported as more than any file holds.
    if (why.empty() && needed > size)
        why = "is cut short: it holds " + std::to_string (size) + " bytes, and its headers describe "
              + (needed == UINT64_MAX ? std::string ("more than any file holds") : std::to_string (needed));
    return why;
}
} // namespace Pellucida::tools
