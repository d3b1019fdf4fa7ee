<#
    Lists every task of the Windows Task Scheduler for Planwarte.

    Output: UTF-8 JSON on standard output, an array with one object per task:
      TaskName, TaskPath      name and folder ("\" for the root folder, else
                              with leading and trailing "\")
      Xml                     the task's full XML definition
      State                   the state's name ("Ready", "Disabled", "Running", ...)
      NextRunTime, LastRunTime  ISO 8601 text ("o" format, local offset) or null
      LastTaskResult          integer result code of the last run, or null
                              when it could not be read
      NumberOfMissedRuns      integer, or null when it could not be read
      ReadErrors              empty when every detail was read, else one
                              "<detail>: <reason>" per unreadable detail,
                              joined by "; " (details: Xml, Status,
                              Laufinformationen)
    and, for a folder whose tasks could not be listed, an object with
      FolderError             the folder ("\Name\")
      Error                   why it could not be read
    so that one unreadable folder costs only its own tasks, and says so.

    -ExcludeMicrosoft leaves out the folder \Microsoft\ and everything below.

    A failure to reach the Task Scheduler or to read its root folder ends the
    script with code 1 and the reason on the error output: an empty list
    would claim that the computer has no tasks.

    The tasks are read through the Task Scheduler's own COM interface
    (Schedule.Service) in one walk over the folders: the ScheduledTasks
    cmdlets cost two CIM round trips per task (Export-ScheduledTask,
    Get-ScheduledTaskInfo), and as script-module functions they ignore the
    caller's $ErrorActionPreference, so a detail they cannot read comes back
    empty instead of as an error. A COM call that fails throws, and every
    detail is read in its own try.

    Runs in Windows PowerShell 5.1. The file stays ASCII: Windows PowerShell
    5.1 reads a script without byte order mark in the ANSI code page.
#>
[CmdletBinding()]
param(
    [switch]$ExcludeMicrosoft
)

$ErrorActionPreference = 'Stop'
# The caller reads UTF-8; the console default would be the OEM code page, and
# an encoding with byte order mark would put one in front of the answer.
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$Invariant = [System.Globalization.CultureInfo]::InvariantCulture

# TASK_STATE values under the names the ScheduledTasks cmdlets give them,
# which the caller compares ("Disabled").
$StateNames = @{ 0 = 'Unknown'; 1 = 'Disabled'; 2 = 'Queued'; 3 = 'Ready'; 4 = 'Running' }
# GetTasks flag: include hidden tasks, as Get-ScheduledTask does.
$TASK_ENUM_HIDDEN = 1

# The reason of a failed call as Windows words it, with its HRESULT: COM
# errors reach PowerShell wrapped in a MethodInvocationException or
# GetValueInvocationException whose own text only repeats the call.
function Get-Reason($ErrorRecord) {
    $exception = $ErrorRecord.Exception
    while ($exception.InnerException) { $exception = $exception.InnerException }
    $text = ([string]$exception.Message).Trim()
    $code = '0x{0:X8}' -f $exception.HResult
    if ($text.IndexOf($code, [StringComparison]::OrdinalIgnoreCase) -lt 0) {
        $text = "$text ($code)"
    }
    return $text
}

# Task Scheduler writes "never" as 30 November 1999 (or DATE zero, 1899);
# those are no dates to the caller. COM gives local times without a kind;
# marking them local puts the offset into the text.
function ConvertTo-TaskTime($Value) {
    if ($null -eq $Value) { return $null }
    $date = [datetime]$Value
    if ($date.Year -lt 2000) { return $null }
    return [datetime]::SpecifyKind($date, [DateTimeKind]::Local).ToString('o', $Invariant)
}

function Test-Excluded([string]$FolderPath) {
    return $ExcludeMicrosoft -and ($FolderPath -eq '\Microsoft' -or
        $FolderPath.StartsWith('\Microsoft\', [StringComparison]::OrdinalIgnoreCase))
}

function ConvertTo-TaskRow($Task, [string]$TaskPath) {
    $unread = New-Object System.Collections.Generic.List[string]
    $row = [ordered]@{
        TaskName           = ''
        TaskPath           = $TaskPath
        Xml                = ''
        State              = ''
        NextRunTime        = $null
        LastRunTime        = $null
        LastTaskResult     = $null
        NumberOfMissedRuns = $null
        ReadErrors         = ''
    }
    try { $row.TaskName = [string]$Task.Name } catch { $unread.Add("Name: $(Get-Reason $_)") }
    try { $row.Xml = [string]$Task.Xml } catch { $unread.Add("Xml: $(Get-Reason $_)") }
    try {
        $state = [int]$Task.State
        $row.State = [string]$state
        if ($StateNames.ContainsKey($state)) { $row.State = $StateNames[$state] }
    } catch { $unread.Add("Status: $(Get-Reason $_)") }
    # The run information comes from the service as one unit: either all of
    # it is known or none, never a result of 0 that no run produced.
    try {
        $next = ConvertTo-TaskTime $Task.NextRunTime
        $last = ConvertTo-TaskTime $Task.LastRunTime
        $result = [int64]$Task.LastTaskResult
        $missed = [int64]$Task.NumberOfMissedRuns
        $row.NextRunTime = $next
        $row.LastRunTime = $last
        $row.LastTaskResult = $result
        $row.NumberOfMissedRuns = $missed
    } catch { $unread.Add("Laufinformationen: $(Get-Reason $_)") }
    $row.ReadErrors = $unread -join '; '
    return [pscustomobject]$row
}

try {
    $service = New-Object -ComObject 'Schedule.Service' -ErrorAction Stop
    $service.Connect()
} catch {
    [Console]::Error.WriteLine("Keine Verbindung zur Aufgabenplanung: $(Get-Reason $_)")
    exit 1
}
try {
    $root = $service.GetFolder('\')
} catch {
    [Console]::Error.WriteLine("Der Stammordner der Aufgabenplanung ist nicht lesbar: $(Get-Reason $_)")
    exit 1
}

$rows = New-Object System.Collections.Generic.List[object]
# Depth first, each folder's tasks before its subfolders, subfolders in the
# order the service gives them.
$pending = New-Object System.Collections.Generic.Stack[object]
$pending.Push([pscustomobject]@{ Folder = $root; Path = '\' })
$isRoot = $true
while ($pending.Count -gt 0) {
    $entry = $pending.Pop()
    # Folders are named without the trailing "\" that TaskPath carries.
    $taskPath = '\'
    if ($entry.Path -ne '\') { $taskPath = $entry.Path + '\' }
    try {
        $tasks = @($entry.Folder.GetTasks($TASK_ENUM_HIDDEN))
        $subfolders = @($entry.Folder.GetFolders(0))
    } catch {
        $reason = Get-Reason $_
        if ($isRoot) {
            [Console]::Error.WriteLine("Der Stammordner der Aufgabenplanung ist nicht lesbar: $reason")
            exit 1
        }
        $rows.Add([pscustomobject][ordered]@{ FolderError = $taskPath; Error = $reason })
        continue
    }
    $isRoot = $false
    foreach ($task in $tasks) {
        $rows.Add((ConvertTo-TaskRow $task $taskPath))
    }
    for ($i = $subfolders.Count - 1; $i -ge 0; $i--) {
        $subfolder = $subfolders[$i]
        try {
            $subPath = [string]$subfolder.Path
        } catch {
            $rows.Add([pscustomobject][ordered]@{ FolderError = $taskPath + '?'; Error = (Get-Reason $_) })
            continue
        }
        if (-not (Test-Excluded $subPath)) {
            $pending.Push([pscustomobject]@{ Folder = $subfolder; Path = $subPath })
        }
    }
}

# -InputObject keeps a list of one a list; the tasks hold no nesting deeper than 2.
$json = ConvertTo-Json -InputObject $rows.ToArray() -Depth 4 -Compress
[Console]::Out.Write($json)
exit 0
