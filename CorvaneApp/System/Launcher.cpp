/*
 * Starts another copy of the app from a bundle, or any program, as a detached process that
 * outlives this one. A result without a value means it started; otherwise it holds the reason.
 */
#include "Launcher.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "HomeClaim.hpp"
#include "Platform/Bundle.hpp"

namespace corvane::app {

std::optional<std::string> Launcher::openNewInstance(const std::filesystem::path& bundle) {
    // Must come before the start: the new instance claims the same home, and would hand over to
    // this ending app if the lock were still held.
    HomeClaim::letGoForNewInstance();
    auto failure = startDetached(platform::bundledProgramPath(bundle, "corvane-app"), {});
    if (failure) HomeClaim::takeBackAfterFailedStart();
    return failure;
}

std::optional<std::string> DetachedLauncher::startDetached(const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProgram(QString::fromStdString(program.string()));
    QStringList list;
    for (const auto& a : arguments) list << QString::fromStdString(a);
    process.setArguments(list);
    // The child gets null devices, so it keeps none of this process's standard streams open.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) return std::nullopt;
    std::string reason = process.errorString().toStdString();
    return reason.empty() ? std::string("the program could not be started") : reason;
}

}  // namespace corvane::app
