#pragma once
// A fake Mac for the connector tests: a home folder, an Applications folder,
// package-manager folders and a default shell, all below one temporary folder,
// and stand-in programs (the "scriptedtool" program linked in under the name
// the code looks for) that log how they were started.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Connectors.hpp"
#include "TestSupport.hpp"

namespace corvane::testing {

class ConnectorsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = root / "home";
        applications = root / "Applications";
        homebrew = root / "opt-homebrew-bin";
        usrLocal = root / "usr-local-bin";
        for (const auto& dir : {home, applications, homebrew, usrLocal, root / "bin"})
            std::filesystem::create_directories(dir);
        Connectors::Locations places;
        places.home = home;
        places.applications = applications;
        places.programFolders = {homebrew, usrLocal};
        places.defaultShell = root / "bin" / "zsh";
        places.runningProgram = root / "app" / "Corvane";
        setLocations(places);
        Connectors::forgetLoginShellAnswers();
        if (const char* shell = std::getenv("SHELL")) savedShell = shell;
        ::unsetenv("SHELL");
    }

    void TearDown() override {
        if (savedShell) ::setenv("SHELL", savedShell->c_str(), 1);
        Connectors::setLocations({});
        Connectors::forgetLoginShellAnswers();
    }

    void setLocations(Connectors::Locations places) {
        locations = places;
        Connectors::setLocations(std::move(places));
    }

    // Puts a stand-in program at path that acts as control says (see
    // scriptedtool.cpp).
    static void installTool(const std::filesystem::path& path, const nlohmann::json& control = nullptr) {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(binDir() / "scriptedtool", path);
        if (!control.is_null()) writeFile(path.string() + ".json", control.dump());
    }

    // One record per start: {"args": [...], "stdin": "..."}.
    static std::vector<nlohmann::json> startsOf(const std::filesystem::path& tool) {
        std::vector<nlohmann::json> out;
        std::ifstream log(tool.string() + ".log");
        std::string line;
        while (std::getline(log, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    static void makeExecutable(const std::filesystem::path& path, const std::string& bytes = "#!/bin/true\n") {
        std::filesystem::create_directories(path.parent_path());
        writeFile(path, bytes);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    TempDir root;
    std::filesystem::path home, applications, homebrew, usrLocal;
    Connectors::Locations locations;
    std::optional<std::string> savedShell;
};

}  // namespace corvane::testing
