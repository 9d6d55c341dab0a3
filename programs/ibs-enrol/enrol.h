#ifndef IBS_ENROL_ENROL_H
#define IBS_ENROL_ENROL_H

// ibs enrol's client: the words after its name read by enrol_line's rows (ibs passes its
// own through), the pinned authority fetched and checked, the user key asked for with the
// token, checked and written as ibs extract writes one. Returns the exit status (Exit's).
int run_enrol_client(int argc, char **argv);

#endif
