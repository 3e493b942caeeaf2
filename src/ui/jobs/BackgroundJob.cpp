// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/jobs/BackgroundJob.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace korvelin::ui {

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    connect(this, &BackgroundJob::threadEnded, this, [this](std::exception_ptr failure) {
        if (thread_.joinable())
            thread_.join();
        running_ = false;
        emit finished(failure);
    }, Qt::QueuedConnection);
}

BackgroundJob::~BackgroundJob()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool BackgroundJob::start(Work work)
{
    if (running_)
        return false;
    running_ = true;
    lastPercent_ = -1;
    thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        core::JobControl control;
        control.cancel = stop;
        control.progress = [this](std::uint64_t done, std::uint64_t total) {
            const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            if (lastPercent_.exchange(percent) != percent)
                emit progressed(percent);
        };
        std::exception_ptr failure;
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        emit threadEnded(failure);
    });
    return true;
}

void BackgroundJob::cancel()
{
    if (running_)
        thread_.request_stop();
}

void BackgroundJob::cancelAndWait()
{
    cancel();
    waitForEnd();
}

void BackgroundJob::waitForEnd()
{
    // The job's end arrives as a queued signal, which clears `running_`.
    while (running_)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BackgroundJob::runOnOwnerThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

}  // namespace korvelin::ui
