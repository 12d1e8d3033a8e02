// Subsystem library anchor: the foundation's classes live in their own files beside this one.
