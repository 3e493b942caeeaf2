// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one long job at a time on a thread of its own, so that the window stays responsive; what
// the job reports (progress, its end) reaches the window's thread as signals.

#include "core/jobs/JobControl.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace korvelin::ui {

class BackgroundJob : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(const core::JobControl& control)>;

    explicit BackgroundJob(QObject* parent = nullptr);
    ~BackgroundJob() override;

    // Starts `work`; false, and nothing done, while another job runs.
    bool start(Work work);
    bool running() const { return running_; }
    // Asks the running job to stop at its next buffer; it ends as a cancelled job.
    void cancel();
    // Cancels the running job and waits for its end, handling the window's events meanwhile (the
    // job may still need the window, for a password).
    void cancelAndWait();
    // Waits for the running job's end without cancelling it, handling events.
    void waitForEnd();

    // Runs `call` on the thread that owns this object: at once when that is the calling thread,
    // otherwise queued.
    void runOnOwnerThread(const std::function<void()>& call);

signals:
    // Percent of the job's input done, sent when it changes.
    void progressed(int percent);
    // The job has ended, on the owner's thread; `failure` holds what it threw, if anything.
    void finished(std::exception_ptr failure);
    // From the job's thread, as it ends; the owner's thread turns it into `finished`.
    void threadEnded(std::exception_ptr failure);

private:
    std::jthread thread_;
    bool running_ = false;
    std::atomic<int> lastPercent_{-1};
};

}  // namespace korvelin::ui
