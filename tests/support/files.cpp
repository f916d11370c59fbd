#include "support/files.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string read_text(const std::string& path)
{
    std::string out;
    for (char c : read_file(path))
        if (c != '\r') out += c;
    return out;
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool file_exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string ini_value(const std::string& path, const std::string& key)
{
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}
