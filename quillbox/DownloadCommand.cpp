#include <cstdint>
#include <string>

#include "download/DownloadManager.h"
#include "download/DownloadTaskRegistry.h"
#include "download/PackageDownloadTask.h"
#include "foundation/HashName.h"
#include "foundation/StringClass.h"
#include "quillbox/Commands.h"
#include "quillbox/Console.h"
#include "quillbox/DownloadProgress.h"
#include "quillbox/SimplePackageDownloadObserver.h"

namespace {

constexpr int PollIntervalMilliseconds = 100;

// The URL as typed, but with the password of its user information
// ("scheme://user:password@host") shown as ***, so that a failure line does
// not repeat it on the screen or in a log.
StringClass WithoutPassword(const char* url) {
    const std::string text = url;
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        return StringClass(url);
    }
    const size_t start = scheme + 3;
    const size_t authorityEnd = text.find_first_of("/?#", start);
    const size_t at = text.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
    const size_t colon = text.find(':', start);
    if (at == std::string::npos || at < start || colon == std::string::npos || colon > at) {
        return StringClass(url);
    }
    return StringClass((text.substr(0, colon + 1) + "***" + text.substr(at)).c_str());
}

}  // namespace

int RunDownload(const char* packageName, const char* repositoryUrl) {
    const uint32_t packageId = HashName(packageName);
    bool finished = false;
    bool success = false;
    SimplePackageDownloadObserver observer(&finished, &success);

    DownloadManager* manager = DownloadManager::GetInstance();
    manager->StartWorker();
    DownloadTaskRegistry* registry = DownloadTaskRegistry::GetInstance();
    PackageDownloadTask* task = registry->AcquirePackageTask(packageId, repositoryUrl, &observer);
    task->Start();

    // The last line is printed after the result is known, so it shows the
    // final counts. A worker that has run out of work cuts the wait short:
    // what follows a finished transfer (the content files after the
    // package-info file, or the result) then need not wait for the next tick.
    for (;;) {
        manager->Update();
        PrintOut("%s", FormatDownloadProgress(task->GetReceivedBytes(), task->GetTotalBytes()).Peek());
        FlushOut();
        if (finished) {
            break;
        }
        manager->WaitForIdleWorker(PollIntervalMilliseconds);
    }

    registry->ReleasePackageTask(&observer, task);
    if (success) {
        PrintOut("Package '%s' was successfully downloaded and installed.\r\n", packageName);
    } else {
        PrintError("Failed to download package '%s' from repository '%s'.\r\n", packageName,
                   WithoutPassword(repositoryUrl).Peek());
    }
    manager->Shutdown();
    return success ? 0 : 1;
}
