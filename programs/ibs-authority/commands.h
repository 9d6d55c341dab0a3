#ifndef IBS_AUTHORITY_COMMANDS_H
#define IBS_AUTHORITY_COMMANDS_H

// ibs-authority's command line: serve, check, token and log, each over the configuration
// file that --config names. main only calls run_ibs_authority.

int run_ibs_authority(int argc, char **argv);

#endif
