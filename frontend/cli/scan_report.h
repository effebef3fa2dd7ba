// What quillscan-cli writes about a scan: the countdown on a terminal, the
// devices on standard output, and on standard error why the scan could not
// start or that devices were left out.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

#include "cli/output_format.h"
#include "cli/scan_run.h"

namespace quillscan::cli {

// One line on `stream`, after the program's name.
void PrintError(std::FILE* stream, const QString& text);

// Writes and flushes all of `bytes`; false when that failed.
[[nodiscard]] bool WriteAll(std::FILE* stream, const QByteArray& bytes);

// The countdown and the device count, rewritten in place on one terminal
// line, and wiped at the end so that only the result stays on screen.
class TerminalProgress {
  public:
    explicit TerminalProgress(std::FILE* stream) : stream_(stream) {}
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Show(const ScanProgress& progress);

  private:
    std::FILE* stream_;
    QString shown_;
};

// Prints the result of a scan; returns the exit status.
int ReportScan(const ScanResult& result, OutputFormat format, std::FILE* out, std::FILE* err);

}  // namespace quillscan::cli
