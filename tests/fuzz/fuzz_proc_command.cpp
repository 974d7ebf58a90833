// Another process's command line, environment, working folder and open files, as the
// running-build sweep reads them from /proc. Fields, separated by the FuzzSupport line:
// command line (NUL-separated arguments), environment (NUL-separated entries), working
// folder, open-file targets (one per line).
#include "FuzzSupport.h"

#include "Services/Projects/ProcessInspectionService.h"
#include "Services/Projects/ProjectBuildProcessService.h"
#include "support/FakeProcessTable.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto fields = FuzzSupport::fields(FuzzSupport::bytes(data, size), 4);
    FakeProcessTable table;
    FakeProcessTable::Process &process = table.processes[100];
    process.commandLine = fields[0].toStdString();
    process.environment = fields[1].toStdString();
    process.workingDirectory = fields[2].toStdString();
    int fd = 3;
    for (const QByteArray &target : fields[3].split('\n'))
        process.descriptors.emplace_back(fd++, target.toStdString());

    const auto command = ProcessInspectionService::command(100, true, table);
    if (!command)
        return 0;
    for (const std::string &argument : command->arguments)
        FUZZ_CHECK(argument.find('\0') == std::string::npos);
    const ProjectBuildActivity activity = ProjectBuildProcessService::outputActivity(*command, 100, table);
    for (const std::string &path : activity.outputPaths)
        FUZZ_CHECK(!path.empty() && path.front() == '/');
    return 0;
}
