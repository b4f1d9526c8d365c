#pragma once

// What the row commands need from a job window, whichever kind of job it carries.
class JobWindow {
public:
    virtual ~JobWindow() = default;

    // Stops the job's work in whatever phase it is (connecting, transferring, waiting to convert,
    // converting), gives its slot back if it still holds one, and closes the window. Events of its
    // controls that arrive later are dropped, so a stopped job never writes its row again and
    // never gives a second slot back. Returns whether the window held a slot.
    virtual bool StopJob() = 0;
    // After StopJob: the job still ends by itself (a live recording being closed keeps its slot
    // and its row until then), and the window goes once it has ended.
    virtual bool isEnding() const { return false; }
};
