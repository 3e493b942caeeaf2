// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProgressLine.h"

#include "cli/Translation.h"

#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace korvelin::cli {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(200);
constexpr double mebibyte = 1024.0 * 1024.0;

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool enabled, Clock clock)
    : err_(err), enabled_(enabled), clock_(std::move(clock))
{
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total)
{
    if (!enabled_ || total < threshold)
        return;
    const auto now = clock_();
    if (!began_) {
        began_ = true;
        started_ = now;
    }
    if (shown_ && done < total && now - drawn_ < redrawInterval)
        return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / mebibyte / seconds : 0.0;
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        return std::string(text);
    };
    const std::string line
        = fill(tr("%1 MiB of %2 MiB (%3%), %4 MiB/s"),
               {number(static_cast<double>(done) / mebibyte), number(static_cast<double>(total) / mebibyte),
                std::to_string(done * 100 / total), number(rate)});
    err_ << '\r' << line << "\x1b[K" << std::flush;
    shown_ = true;
}

void ProgressLine::clear()
{
    if (!shown_)
        return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
}

core::JobControl ProgressLine::control()
{
    core::JobControl control;
    control.progress = [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
    return control;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace korvelin::cli
