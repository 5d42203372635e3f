#pragma once

#include "platform/FileWriting.h"

#include <string>

namespace Pellucida::tools
{
/** Gives the new file `fd` (made by this process to replace the file `replaced`, a path whose
    symbolic links are followed already) the access ACL and the extended attributes of the file it
    replaces, as `sed -i` and `cp -p` keep them: a replaced file keeps who may read and write it,
    and its group gains no write through the ACL's mask. The attributes the system keeps for
    itself are left out, as its list of them says (/etc/xattr.conf, read by libattr), and so are
    the security modules' labels (security.selinux and the like: the system labels the new file
    by its own policy); a file capability (security.capability) is kept. Call it after the new
    file has the old one's owner, before it has its permission bits (which then set the ACL's
    mask as they were). False, with `error` naming the attribute and the system's reason, when
    one cannot be read or given. */
bool copyFileAttributes (const std::string& replaced, int fd, std::string& error);

/** Why a file made to replace the existing regular file `target` could not keep its ACL and
    extended attributes (see copyFileAttributes), found before any work: said as the end of a
    sentence about the file ("has an extended attribute ... that ..."), empty when it can keep
    them or has none. Tried on a new file without a name in the same folder (O_TMPFILE), which
    goes when it is closed and is never seen; where the file system makes no such file, only
    whether they can be read. */
std::string fileAttributesProblem (const std::string& target);

/** `options` with copyFileAttributes as its ReplaceOptions::keepAttributes: a tool's replaced
    output keeps its ACL and extended attributes. */
platform::ReplaceOptions keepingFileAttributes (platform::ReplaceOptions options);
} // namespace Pellucida::tools
