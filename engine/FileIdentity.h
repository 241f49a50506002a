#pragma once

#include <string>

// Whether two paths name the same file: the same device and inode, links followed,
// so that another spelling, a symbolic link or a hard link is seen through. Where
// neither path names an existing file yet, the file that each would create is
// compared: the same name in the same folder (the folders again by identity).
bool SameFile(const std::string& a, const std::string& b);
