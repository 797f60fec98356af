// placeholder until main has it
