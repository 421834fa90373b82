module dataoutputexpect

go 1.19
