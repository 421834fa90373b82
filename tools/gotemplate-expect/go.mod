module gotemplateexpect

go 1.19
