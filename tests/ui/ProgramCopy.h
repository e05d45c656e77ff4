#pragma once
// A copy of the real program under another name in a folder of its own,
// where it looks for its settings files; removed with the folder.

#include "support/Process.h"

#include <filesystem>
#include <string>

namespace tallyfix::test {

class ProgramCopy {
    TempFolder m_folder{"tallyfix-program"};

public:
    explicit ProgramCopy(const std::string& fileName)
        : folder(m_folder.path()), program(folder + "/" + fileName)
    {
        std::filesystem::copy_file(TALLYFIX_PROGRAM, program);
    }

    // Runs it offscreen to its end; its output in `output`.
    int run(std::string& output) const
    {
        const std::string log = folder + "/output.log";
        const int code = runProcess({program}, log, {"QT_QPA_PLATFORM=offscreen"});
        output = readTextFile(log);
        return code;
    }

    const std::string folder;
    const std::string program;
};

} // namespace tallyfix::test
