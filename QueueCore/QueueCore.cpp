// Library anchor: the queue core's classes live in their own files beside this one.
