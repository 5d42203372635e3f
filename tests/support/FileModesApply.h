#pragma once

// Root opens any file whatever its mode, so a test that needs a file's mode to refuse an open
// (a read-only lock file that must not be opened for writing) drops that power first: in a
// child process, since it cannot be had back.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace Pellucida::test
{
/** From here on this process obeys file modes even when it runs as root: removes the
    capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from its effective
    set. Without them (a normal user) nothing changes. Whether it worked. Call it in a child
    process only. */
inline bool makeFileModesApply()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall (SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall (SYS_capset, &header, data) == 0;
}

/** The command that runs a program (appended to it) with file modes applying to it even when
    this process runs as root: util-linux's setpriv, taking the capabilities that override them
    out of the bounding set, which an executed program's capabilities cannot exceed. */
inline std::vector<std::string> commandWithFileModesApplying()
{
    return { "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--" };
}
} // namespace Pellucida::test
