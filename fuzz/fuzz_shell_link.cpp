// The .lnk reader of the native layer: any bytes must be refused or read without touching
// memory outside them, and whatever is read must write back and read again to the same fields.
#include "platform/posix/link_format.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    tcplat::LinkData link;
    if (!tcplat::parseLink(data, size, link)) return 0;
    // A network-only link reads back as a local path in the rewritten form.
    link.networkPath.clear();
    std::vector<unsigned char> written;
    if (!tcplat::writeLink(link, written)) return 0;  // texts longer than the format holds
    tcplat::LinkData again;
    if (!tcplat::parseLink(written.data(), written.size(), again)) std::abort();
    if (again.path != link.path || again.arguments != link.arguments || again.workingDirectory != link.workingDirectory ||
        again.iconLocation != link.iconLocation || again.name != link.name || again.relativePath != link.relativePath ||
        again.iconIndex != link.iconIndex || again.showCommand != link.showCommand)
        std::abort();
    return 0;
}
