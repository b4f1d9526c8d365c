#pragma once

class JobScheduler;
class JobTable;
class QWidget;

// For tests that drive the running program from outside: when VIDMORA_STATE_FILE names a file,
// the slot counters, the visible windows and the job rows are written there (replaced whole)
// whenever they change, by a timer that the owner owns; jobs and scheduler must outlive the owner.
void watchState(QWidget* owner, const JobTable& jobs, const JobScheduler& scheduler);
