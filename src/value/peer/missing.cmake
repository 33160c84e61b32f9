# Fails the codec check that cannot run on this machine, naming what is missing.
message(FATAL_ERROR "no ${WHAT} for the MessagePack peer check: run scripts/setup")
