// Stands in for the updater in the self-update tests: writes its arguments,
// one a line, to the file named by VV_UPDATER_RECORD and exits.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* record = std::getenv("VV_UPDATER_RECORD");
    if (!record)
        return 1;
    const std::string part = std::string(record) + ".part";
    {
        std::ofstream out(part);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
        if (!out)
            return 1;
    }
    // The file appears complete or not at all.
    return std::rename(part.c_str(), record) == 0 ? 0 : 1;
}
