// Tests drive fake timers of their own.
setTimeout(() => {}, 0);
