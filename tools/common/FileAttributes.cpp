#include "tools/common/FileAttributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Pellucida::tools
{
namespace
{
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

bool unsupported (int code)
{
    return code == ENOTSUP || code == EOPNOTSUPP;
}

/** The names of the extended attributes of `path`; none where the file system has none. */
bool attributeNames (const std::string& path, std::vector<std::string>& names, std::string& error)
{
    std::vector<char> list;
    for (;;)
    {
        const auto size = ::listxattr (path.c_str(), nullptr, 0);
        if (size < 0 && unsupported (errno))
            return true;
        if (size < 0)
        {
            error = "its extended attributes cannot be listed: " + std::string (std::strerror (errno));
            return false;
        }
        list.resize (static_cast<size_t> (size));
        const auto listed = ::listxattr (path.c_str(), list.data(), list.size());
        if (listed < 0 && errno == ERANGE)
            continue; // one was added meanwhile
        if (listed < 0)
        {
            error = "its extended attributes cannot be listed: " + std::string (std::strerror (errno));
            return false;
        }
        list.resize (static_cast<size_t> (listed));
        break;
    }
    for (size_t at = 0; at < list.size();)
    {
        const std::string name (list.data() + at);
        at += name.size() + 1;
        // Those the system keeps for itself are not copied, nor the security modules' labels
        // (SELinux, Smack, AppArmor), which the system gives the new file by its own policy; the
        // ACLs are copied as ACLs.
        const auto action = attr_copy_action (name.c_str(), nullptr);
        const bool label = name.rfind ("security.", 0) == 0 && name != "security.capability";
        if (action == ATTR_ACTION_SKIP || label || name == "system.posix_acl_access" || name == "system.posix_acl_default")
            continue;
        names.push_back (name);
    }
    return true;
}

/** The value of `path`'s extended attribute `name`. */
bool attributeValue (const std::string& path, const std::string& name, std::vector<char>& value, std::string& error)
{
    for (;;)
    {
        const auto size = ::getxattr (path.c_str(), name.c_str(), nullptr, 0);
        if (size >= 0)
        {
            value.resize (static_cast<size_t> (size));
            const auto read = ::getxattr (path.c_str(), name.c_str(), value.data(), value.size());
            if (read >= 0)
            {
                value.resize (static_cast<size_t> (read));
                return true;
            }
            if (errno == ERANGE)
                continue; // it grew meanwhile
        }
        error = "its extended attribute " + name + " cannot be read: " + std::strerror (errno);
        return false;
    }
}

/** Copies the attributes (or, with `fd` -1, only reads them). */
bool copyOrRead (const std::string& replaced, int fd, std::string& error)
{
    // The access ACL, also one that says no more than the permission bits: the new file may have
    // taken a default ACL of its folder's, which the old one did not keep.
    if (acl_t acl = ::acl_get_file (replaced.c_str(), ACL_TYPE_ACCESS); acl != nullptr)
    {
        const bool given = fd < 0 || ::acl_set_fd (fd, acl) == 0;
        const auto code = errno;
        ::acl_free (acl);
        if (! given)
        {
            error = "its ACL cannot be given to the new file: " + std::string (std::strerror (code));
            return false;
        }
    }
    else if (! unsupported (errno))
    {
        error = "its ACL cannot be read: " + std::string (std::strerror (errno));
        return false;
    }

    std::vector<std::string> names;
    if (! attributeNames (replaced, names, error))
        return false;
    std::vector<char> value;
    for (const auto& name : names)
    {
        if (! attributeValue (replaced, name, value, error))
            return false;
        if (fd >= 0 && ::fsetxattr (fd, name.c_str(), value.data(), value.size(), 0) != 0)
        {
            error = "its extended attribute " + name + " cannot be given to the new file: " + std::strerror (errno);
            return false;
        }
    }
    return true;
}
} // namespace

bool copyFileAttributes (const std::string& replaced, int fd, std::string& error)
{
    return copyOrRead (replaced, fd, error);
}

std::string fileAttributesProblem (const std::string& target)
{
    std::string problem;
    const int probe = ::open (folderOf (target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const bool kept = copyOrRead (target, probe, problem);
    if (probe >= 0)
        ::close (probe);
    return kept ? std::string() : "would keep its ACL and extended attributes, but " + problem + "; it is not replaced";
}

platform::ReplaceOptions keepingFileAttributes (platform::ReplaceOptions options)
{
    options.keepAttributes = [] (int fd, const std::string& replaced, std::string& error) {
        return copyFileAttributes (replaced, fd, error);
    };
    return options;
}
} // namespace Pellucida::tools
