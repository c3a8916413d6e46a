<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Collect</name>
    <message>
        <source>Serves the handheld collector on one serial port with the download exchange
of the window, writes the download log to standard output (a time stamp on
each line) and stores the records of every frame that passes its check in
the readings table (tab_charge, behind v_charge_info), all records of a frame
in one transaction. &quot;done&quot; is sent only once they are committed: when
storing fails, the cause is logged and the handheld keeps its readings and
sends them again. A frame whose records the table already holds, stored
within the last 10 minutes (also before a crash or a restart), is answered
&quot;done&quot; and not stored again.
</source>
        <translation>在一个串口上用主程序的数据下载方式为手持采集器服务：把下载日志写到标准输出
（每行带时间戳），把每个校验通过的数据帧中的记录存入放电记录表（tab_charge，
即 v_charge_info 所依据的表），一帧的全部记录在一个事务中写入。记录提交之后
才回复“done”：存储失败时记下原因，手持机保留读数并再次发送。若某帧的记录在
最近 10 分钟内已经存入（崩溃或重启之前存入的也算），则回复“done”而不再重复
存储。
</translation>
    </message>
    <message>
        <source>SIGINT and SIGTERM stop it: a frame being stored is committed or rolled back
whole, a &quot;done&quot; already due is sent, and the port is closed.
</source>
        <translation>SIGINT 和 SIGTERM 使其停止：正在存储的数据帧整体提交或整体回滚，已该发送的
“done”照常发出，然后关闭串口。
</translation>
    </message>
    <message>
        <source>stopped by SIGINT or SIGTERM, or --once after its frame</source>
        <translation>被 SIGINT 或 SIGTERM 停止，或 --once 存完一帧后退出</translation>
    </message>
    <message>
        <source>an unexpected failure</source>
        <translation>意外的故障</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>sys.txt cannot be read or names no database</source>
        <translation>sys.txt 无法读取或没有写数据库</translation>
    </message>
    <message>
        <source>the database cannot be reached</source>
        <translation>无法连接数据库</translation>
    </message>
    <message>
        <source>the database lacks a table or column the collector writes</source>
        <translation>数据库缺少采集服务要写入的表或列</translation>
    </message>
    <message>
        <source>the port cannot be opened</source>
        <translation>无法打开串口</translation>
    </message>
    <message>
        <source>the port went away while serving</source>
        <translation>服务期间串口断开</translation>
    </message>
    <message>
        <source>the serial device of the handheld, e.g. /dev/ttyUSB0</source>
        <translation>手持机所接的串口设备，例如 /dev/ttyUSB0</translation>
    </message>
    <message>
        <source>the database: an SQLite file or a postgresql:// URI (no password; libpq reads ~/.pgpass). Default: the first line of sys.txt in the current folder, read as the window reads it (at most 60 bytes). The database is never created.</source>
        <translation>数据库：SQLite 文件或 postgresql:// URI（不含密码；libpq 读取 ~/.pgpass）。默认为当前文件夹中 sys.txt 的第一行，读法与主程序相同（最多 60 字节）。不会新建数据库。</translation>
    </message>
    <message>
        <source>exit after the first frame whose records were stored</source>
        <translation>存入第一帧的记录后退出</translation>
    </message>
    <message>
        <source>cannot reach the database &apos;%1&apos;: %2</source>
        <translation>无法连接数据库“%1”：%2</translation>
    </message>
    <message>
        <source>cannot read the tables of &apos;%1&apos;: %2</source>
        <translation>无法读取数据库“%1”的表：%2</translation>
    </message>
    <message>
        <source>the database &apos;%1&apos; lacks what the collector writes:</source>
        <translation>数据库“%1”缺少采集服务要写入的内容：</translation>
    </message>
    <message>
        <source>cannot open the port &apos;%1&apos;: %2</source>
        <translation>无法打开串口“%1”：%2</translation>
    </message>
    <message>
        <source>the port &apos;%1&apos; went away</source>
        <translation>串口“%1”已断开</translation>
    </message>
    <message>
        <source>serving the handheld on %1; readings go to %2</source>
        <translation>正在 %1 上为手持机服务；读数存入 %2</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>unknown option %1</source>
        <translation>未知的选项 %1</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 不带值</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>%1 (see --help)</source>
        <translation>%1（见 --help）</translation>
    </message>
    <message>
        <source>usage: </source>
        <translation>用法：</translation>
    </message>
    <message>
        <source>commands:</source>
        <translation>命令：</translation>
    </message>
    <message>
        <source>options:</source>
        <translation>选项：</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 (required)</source>
        <translation>%1（必填）</translation>
    </message>
    <message>
        <source>this text</source>
        <translation>显示本说明</translation>
    </message>
    <message>
        <source>the program&apos;s version</source>
        <translation>显示程序的版本</translation>
    </message>
    <message>
        <source>exit codes:</source>
        <translation>退出码：</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>未知的命令“%1”</translation>
    </message>
    <message>
        <source>%1 given twice</source>
        <translation>%1 给了两次</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>没有给出命令</translation>
    </message>
    <message>
        <source>--%1 %2 is required</source>
        <translation>必须给出 --%1 %2</translation>
    </message>
    <message>
        <source>--%1 needs a value</source>
        <translation>--%1 需要一个值</translation>
    </message>
    <message>
        <source>no %1 given</source>
        <translation>没有给出%1</translation>
    </message>
    <message>
        <source>unexpected argument &quot;%1&quot;</source>
        <translation>多余的参数“%1”</translation>
    </message>
    <message>
        <source>one %1 only: &quot;%2&quot; and &quot;%3&quot;</source>
        <translation>只能给一个%1：“%2”和“%3”</translation>
    </message>
    <message>
        <source>--%1 takes a whole number of at least %2, not &quot;%3&quot;</source>
        <translation>--%1 应为不小于 %2 的整数，而不是“%3”</translation>
    </message>
    <message>
        <source>--%1 takes a whole number from %2 to %3, not &quot;%4&quot;</source>
        <translation>--%1 应为 %2 至 %3 之间的整数，而不是“%4”</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>（无）</translation>
    </message>
</context>
<context>
    <name>DbTool</name>
    <message>
        <source>done; check: nothing is missing</source>
        <translation>完成；check：没有缺少任何内容</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>the database, in place of the argument PATH|URI</source>
        <translation>数据库，代替参数 PATH|URI</translation>
    </message>
    <message>
        <source>the SQLite file&apos;s journal (default: the write-ahead log, or the rollback journal on a network share)</source>
        <translation>SQLite 文件的日志方式（默认：预写日志；位于网络共享上时为回滚日志）</translation>
    </message>
    <message>
        <source>makes a new SQLite file (refusing an existing one) or fills an empty PostgreSQL database with the tables, the view and the indexes.</source>
        <translation>新建一个 SQLite 文件（已有的文件不动），或在空的 PostgreSQL 数据库中建立表、视图和索引。</translation>
    </message>
    <message>
        <source>the same, then a demo network: a dozen lines, M devices, one customer and N readings taken in patrol rounds, with a few planted faults; the same seed S gives the same data.</source>
        <translation>同上，再填入一个演示电网：十几条线路、M 台设备、一条客户信息和按巡检轮次采集的 N 条读数，其中有几处预设的故障；种子 S 相同，数据也相同。</translation>
    </message>
    <message>
        <source>the number of readings</source>
        <translation>读数的条数</translation>
    </message>
    <message>
        <source>the number of devices (default: one for about 35 readings, as rounds every two months give)</source>
        <translation>设备台数（默认：约每 35 条读数一台，相当于每两个月巡检一次）</translation>
    </message>
    <message>
        <source>the seed of the made-up data</source>
        <translation>演示数据的随机种子</translation>
    </message>
    <message>
        <source>lists every table, view or column the program uses that the database lacks, and says which journal an SQLite file keeps.</source>
        <translation>列出数据库缺少的、程序要用的表、视图或列，并说明 SQLite 文件使用哪种日志。</translation>
    </message>
    <message>
        <source>no database given</source>
        <translation>没有给出数据库</translation>
    </message>
    <message>
        <source>one database only: &quot;%1&quot; and &quot;%2&quot;</source>
        <translation>只能给一个数据库：“%1”和“%2”</translation>
    </message>
    <message>
        <source>journal: none here, a PostgreSQL server keeps its own log</source>
        <translation>日志：无，PostgreSQL 服务器自己记日志</translation>
    </message>
    <message>
        <source>journal: wal (write-ahead log: writes do not wait for readers)</source>
        <translation>日志：wal（预写日志：写入不必等待读取）</translation>
    </message>
    <message>
        <source>journal: %1 (rollback journal: a write waits while another desk reads)</source>
        <translation>日志：%1（回滚日志：另一台电脑读取时，写入要等待）</translation>
    </message>
    <message>
        <source>ok: every table, view and column the program uses is there</source>
        <translation>正常：程序要用的表、视图和列都在</translation>
    </message>
    <message>
        <source>missing:</source>
        <translation>缺少：</translation>
    </message>
    <message>
        <source>--journal takes wal or delete, not &quot;%1&quot;</source>
        <translation>--journal 应为 wal 或 delete，而不是“%1”</translation>
    </message>
    <message>
        <source>%1 already exists; not touching it</source>
        <translation>%1 已存在，不作改动</translation>
    </message>
    <message>
        <source>--journal is for SQLite files: a PostgreSQL server keeps its own log</source>
        <translation>--journal 只用于 SQLite 文件：PostgreSQL 服务器自己记日志</translation>
    </message>
    <message>
        <source>%1 is on a network share (%2): keeping the rollback journal</source>
        <translation>%1 位于网络共享上（%2）：使用回滚日志</translation>
    </message>
    <message>
        <source>demo database with %1 devices and %2 readings written in %3 ms</source>
        <translation>演示数据库已写好：%1 台设备，%2 条读数，用时 %3 毫秒</translation>
    </message>
    <message>
        <source>planted: %1 sudden jumps, %2 phases rising alone, %3 stuck counters, %4 replaced counters, %5 battery warnings, %6 devices unread for half a year, %7 unregistered product numbers</source>
        <translation>预设：%1 处放电次数突增，%2 处三相动作不一致，%3 个计数器长期不动作，%4 个计数器更换，%5 处电池告警，%6 台设备半年未读，%7 个未登记的产品编号</translation>
    </message>
    <message>
        <source>Makes, fills, checks and copies Velmora databases: SQLite files or PostgreSQL
databases.
</source>
        <translation>建立、填充、检查和备份 Velmora 数据库：SQLite 文件或 PostgreSQL 数据库。
</translation>
    </message>
    <message>
        <source>A copy is named by the date and time it was taken, velmora-YYYYMMDD-HHMMSS.db
(a second copy in the same second gets -2, -3, ...). To restore one, stop the
programs that use the database, move the database aside with its -wal and -shm
files, and copy the chosen copy to the database&apos;s name.
</source>
        <translation>备份以其备份的日期和时间命名：velmora-YYYYMMDD-HHMMSS.db（同一秒内的第二份加
-2、-3 等）。恢复时，先停止使用该数据库的程序，把数据库连同其 -wal 和 -shm 文件
移到别处，再把选中的备份复制为数据库的文件名。
</translation>
    </message>
    <message>
        <source>the target exists already (create, demo), something is missing (check), the database cannot be opened or read, or the database fails</source>
        <translation>目标已存在（create、demo），有内容缺失（check），无法打开或读取数据库，或数据库出错</translation>
    </message>
    <message>
        <source>backup: the database is on PostgreSQL; copy it with pg_dump</source>
        <translation>backup：数据库在 PostgreSQL 上，请用 pg_dump 备份</translation>
    </message>
    <message>
        <source>backup: the folder cannot be made or written, or the disk is full; nothing is left half-written</source>
        <translation>backup：无法建立或写入文件夹，或磁盘已满；不会留下写了一半的文件</translation>
    </message>
    <message>
        <source>backup: the database is damaged (its copy fails SQLite&apos;s integrity check) or is no SQLite database; no copy is kept</source>
        <translation>backup：数据库已损坏（备份未通过 SQLite 的完整性检查）或不是 SQLite 数据库；不保留备份</translation>
    </message>
    <message>
        <source>copies a live SQLite file, while the window and the collector write, into FOLDER (made when missing) under a name of the date and time, checks the copy with SQLite&apos;s integrity check before it takes its name, then keeps the newest N copies. Other files in FOLDER are never touched. With FOLDER alone, the database that sys.txt in the current folder names.</source>
        <translation>在主程序和采集服务写入的同时，把正在使用的 SQLite 文件备份到 FOLDER（不存在时建立）中，以日期和时间命名；备份在得到该名称之前先通过 SQLite 的完整性检查，然后只保留最新的 N 份。FOLDER 中的其他文件从不改动。只给 FOLDER 时，备份当前文件夹中 sys.txt 写明的数据库。</translation>
    </message>
    <message>
        <source>keep the newest N copies in FOLDER, removing older ones of this naming (default: keep every copy)</source>
        <translation>在 FOLDER 中保留最新的 N 份备份，删除按此命名的较早备份（默认：全部保留）</translation>
    </message>
    <message>
        <source>no backup folder given</source>
        <translation>没有给出备份文件夹</translation>
    </message>
    <message>
        <source>one backup folder only: &quot;%1&quot; and &quot;%2&quot;</source>
        <translation>只能给一个备份文件夹：“%1”和“%2”</translation>
    </message>
    <message>
        <source>%1 is a PostgreSQL database: copy it with the server&apos;s pg_dump, for example: pg_dump --format=custom --file=%2 &apos;%3&apos; (it asks for the password, or reads it from ~/.pgpass)</source>
        <translation>%1 是 PostgreSQL 数据库：请用服务器的 pg_dump 备份，例如：pg_dump --format=custom --file=%2 &apos;%3&apos;（它会询问密码，或从 ~/.pgpass 读取）</translation>
    </message>
    <message>
        <source>copied %1 to %2 (%3 bytes; integrity check: ok)</source>
        <translation>已把 %1 备份到 %2（%3 字节；完整性检查：正常）</translation>
    </message>
    <message>
        <source>removed the older copy %1</source>
        <translation>已删除较早的备份 %1</translation>
    </message>
</context>
<context>
    <name>Import</name>
    <message>
        <source>Brings a desk&apos;s existing data into the database the window uses.
</source>
        <translation>把本机已有的数据导入主程序使用的数据库。
</translation>
    </message>
    <message>
        <source>Everything is written in one transaction: when anything cannot be stored,
nothing is. Rows already in the database are counted, never stored twice,
and nothing in the database is ever deleted. The summary goes to standard
output: per table the rows read, taken, already present and refused, then
each refused row with where it stands in the source and why. Progress goes
to standard error.
</source>
        <translation>全部内容在一个事务中写入：只要有一项无法存储，就什么也不写入。数据库中已有的
行只计数，不会重复存储；数据库中的任何内容都不会被删除。汇总写到标准输出：每个
表读取、导入、已存在和拒绝的行数，然后是每个被拒绝的行在源文件中的位置和原因。
进度写到标准错误输出。
</translation>
    </message>
    <message>
        <source>imported (refused rows and conflicts are listed in the summary)</source>
        <translation>已导入（被拒绝的行和冲突列在汇总中）</translation>
    </message>
    <message>
        <source>an unexpected failure</source>
        <translation>意外的故障</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>the file is not what it claims, lacks our tables or a header, or cannot be read</source>
        <translation>文件与其类型不符、缺少应有的表或表头，或无法读取</translation>
    </message>
    <message>
        <source>the database cannot be opened, read or written (nothing was stored)</source>
        <translation>无法打开、读取或写入数据库（没有存入任何数据）</translation>
    </message>
    <message>
        <source>the readings table or the sheet must be named (--readings-table, --sheet)</source>
        <translation>须指定放电记录表或工作表（--readings-table、--sheet）</translation>
    </message>
    <message>
        <source>do everything but store: the same summary, nothing written</source>
        <translation>只试运行：汇总相同，但不写入任何数据</translation>
    </message>
    <message>
        <source>the SQLite file or postgresql:// URI to write to; default: the first line of sys.txt in the current folder. The database is never created (velmora-dbtool create makes one).</source>
        <translation>要写入的 SQLite 文件或 postgresql:// URI；默认为当前文件夹中 sys.txt 的第一行。不会新建数据库（用 velmora-dbtool create 建立）。</translation>
    </message>
    <message>
        <source>an old desk&apos;s Jet database (.mdb). Copies the lines (tab_line_info), the devices (tab_id_name) and the customer record (tab_cust_info) as they stand, and the readings from the table that holds the columns produ_id, charge_time, bett_con and take_date, whatever its name. A line whose id the database already gives to another name gets a new id, and its devices follow it; a line whose name stands in the database is that line. A device registered elsewhere is a conflict and left as it is; the customer record is taken only when the database has none. A reading without a product number or a time is refused.</source>
        <translation>旧系统的 Jet 数据库（.mdb）。原样复制线路（tab_line_info）、设备（tab_id_name）和客户信息（tab_cust_info），并从含有 produ_id、charge_time、bett_con 和 take_date 列的表（不论其名称）复制放电记录。线路编号在数据库中已属于另一名称的线路，改用新编号，其设备随之；名称已在数据库中的线路即为该线路。登记在别处的设备算作冲突，保持原样；数据库中没有客户信息时才导入客户信息。没有产品编号或采集时间的读数被拒绝。</translation>
    </message>
    <message>
        <source>the readings table, when none or several have the columns</source>
        <translation>放电记录表，在没有或有多个表含这些列时指定</translation>
    </message>
    <message>
        <source>Jet database file</source>
        <translation>Jet 数据库文件</translation>
    </message>
    <message>
        <source>a device register kept as a workbook (.xlsx) or a CSV file (UTF-8 or GBK). The header row is found by its titles (product number 产品编号/设备编号/出厂编号/编号/设备ID, line 线路/线路名称/所属线路, tower 杆塔/杆塔号/杆号/塔号/杆塔编号, phase 相/相别/相序/相位); other columns are ignored. Phases are A, B, C (any case, with or without 相) or 黄, 绿, 红. A new line name is added as a line. A row without a product number or with another phase is refused, and so are all rows of a product number that stands twice with different places. A device registered elsewhere is a conflict.</source>
        <translation>以 Excel 文件（.xlsx）或 CSV 文件（UTF-8 或 GBK）保存的设备台账。按标题找到表头行（产品编号：产品编号/设备编号/出厂编号/编号/设备ID；线路：线路/线路名称/所属线路；杆塔：杆塔/杆塔号/杆号/塔号/杆塔编号；相别：相/相别/相序/相位）；其他列不读。相别为 A、B、C（大小写均可，带不带“相”字均可）或 黄、绿、红。新的线路名称添加为线路。没有产品编号或相别不在上述之列的行被拒绝；同一产品编号出现两次且位置不同的，其所有行都被拒绝。登记在别处的设备算作冲突。</translation>
    </message>
    <message>
        <source>the sheet to read; default: the first with a header</source>
        <translation>要读取的工作表；默认为第一个有表头的工作表</translation>
    </message>
    <message>
        <source>move devices registered elsewhere to the row&apos;s place</source>
        <translation>把登记在别处的设备移到表中的位置</translation>
    </message>
    <message>
        <source>workbook or CSV file</source>
        <translation>Excel 或 CSV 文件</translation>
    </message>
    <message>
        <source>(empty)</source>
        <translation>（空）</translation>
    </message>
    <message>
        <source>&quot;%1&quot;</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>line %1</source>
        <translation>线路%1</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation>（%1）</translation>
    </message>
    <message>
        <source>%1 tower %2 phase %3</source>
        <translation>%1 杆塔%2 相%3</translation>
    </message>
    <message>
        <source>new line &quot;%1&quot; tower %2 phase %3</source>
        <translation>新线路“%1” 杆塔%2 相%3</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>the first line of %1 names no database</source>
        <translation>%1 的第一行没有写数据库</translation>
    </message>
    <message>
        <source>cannot open the database %1: %2</source>
        <translation>无法打开数据库 %1：%2</translation>
    </message>
    <message>
        <source>source: %1 (the old desk&apos;s Jet database, readings table %2)</source>
        <translation>来源：%1（旧系统的 Jet 数据库，放电记录表 %2）</translation>
    </message>
    <message>
        <source>database: %1</source>
        <translation>数据库：%1</translation>
    </message>
    <message>
        <source>source: %1 (device register)</source>
        <translation>来源：%1（设备登记表）</translation>
    </message>
    <message>
        <source>the file does not exist</source>
        <translation>文件不存在</translation>
    </message>
    <message>
        <source>cannot be read (not a readable file)</source>
        <translation>无法读取（不是可读的文件）</translation>
    </message>
    <message>
        <source>cannot be read (%1)</source>
        <translation>无法读取（%1）</translation>
    </message>
    <message>
        <source>not a Jet database (wrong file header)</source>
        <translation>不是 Jet 数据库（文件头不对）</translation>
    </message>
    <message>
        <source>not a whole Jet database (its length of %1 bytes is not a whole number of pages; the file may be cut short)</source>
        <translation>不是完整的 Jet 数据库（长度 %1 字节不是整页数，文件可能被截断）</translation>
    </message>
    <message>
        <source>the reading process returned invalid data (the file is damaged)</source>
        <translation>读取进程传回的数据无效（文件已损坏）</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source> (the file is damaged); nothing was written</source>
        <translation>（文件已损坏），没有写入任何数据</translation>
    </message>
    <message>
        <source>libmdb used up its limit of %1 MB of memory while reading</source>
        <translation>libmdb 读取时用尽了 %1 MB 内存的限制</translation>
    </message>
    <message>
        <source>libmdb read for %1 seconds of processor time without a result</source>
        <translation>libmdb 读取 %1 秒处理器时间没有结果</translation>
    </message>
    <message>
        <source>libmdb crashed while reading</source>
        <translation>libmdb 读取时崩溃</translation>
    </message>
    <message>
        <source>reading was interrupted</source>
        <translation>读取已中断</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 is %2 characters long, more than the %3 of the database</source>
        <translation>%1 长 %2 个字符，超过数据库中的 %3 个</translation>
    </message>
    <message>
        <source>%1 row %2</source>
        <translation>%1 第%2行</translation>
    </message>
    <message>
        <source>lines %1</source>
        <translation>线路 %1</translation>
    </message>
    <message>
        <source> (line id &quot;%1&quot;)</source>
        <translation>（线路编号“%1”）</translation>
    </message>
    <message>
        <source>no line id</source>
        <translation>没有线路编号</translation>
    </message>
    <message>
        <source>mapped %1: the line &quot;%2&quot; has the id &quot;%3&quot; in the database; its devices go to &quot;%3&quot;</source>
        <translation>映射 %1：线路“%2”在数据库中的编号是“%3”，其设备归入“%3”</translation>
    </message>
    <message>
        <source>mapped %1: the id &quot;%2&quot; is the line &quot;%3&quot; in the database; &quot;%4&quot; takes the new id &quot;%5&quot;, and its devices follow it</source>
        <translation>映射 %1：数据库中编号“%2”是线路“%3”，“%4”改用新编号“%5”，其设备随之</translation>
    </message>
    <message>
        <source>devices %1</source>
        <translation>设备 %1</translation>
    </message>
    <message>
        <source> (product number %1)</source>
        <translation>（产品编号 %1）</translation>
    </message>
    <message>
        <source>registered at %1 in the database, at %2 in the source; the database&apos;s entry is kept</source>
        <translation>数据库中登记在 %1，源中为 %2；保留数据库中的登记</translation>
    </message>
    <message>
        <source>customer record %1</source>
        <translation>客户信息 %1</translation>
    </message>
    <message>
        <source>the database has a customer record already (&quot;%1&quot;); not imported</source>
        <translation>数据库已有客户信息（“%1”），不导入</translation>
    </message>
    <message>
        <source>readings %1</source>
        <translation>放电记录 %1</translation>
    </message>
    <message>
        <source>readings: %1 of %2 rows read</source>
        <translation>放电记录：已读 %1 / %2 行</translation>
    </message>
    <message>
        <source>readings: %1 rows read, building the indexes</source>
        <translation>放电记录：已读 %1 行，正在建立索引</translation>
    </message>
    <message>
        <source>%1: the table %2 lacks the columns %3; not the old desk&apos;s database</source>
        <translation>%1：表 %2 缺少列 %3，不是旧系统的数据库</translation>
    </message>
    <message>
        <source>%1: the tables %2 are missing; not the old desk&apos;s database</source>
        <translation>%1：缺少表 %2，不是旧系统的数据库</translation>
    </message>
    <message>
        <source>%1: no readings table named %2 (other tables: %3)</source>
        <translation>%1：没有名为 %2 的放电记录表（其他表：%3）</translation>
    </message>
    <message>
        <source>%1: the table %2 lacks the readings columns %3</source>
        <translation>%1：表 %2 缺少放电记录的列 %3</translation>
    </message>
    <message>
        <source>%1: no readings table with the columns %2 (other tables: %3)</source>
        <translation>%1：没有含 %2 列的放电记录表（其他表：%3）</translation>
    </message>
    <message>
        <source>%1: %2 tables hold the readings columns: %3; name one with --readings-table</source>
        <translation>%1：有 %2 个表含放电记录的列：%3；请用 --readings-table 指定其一</translation>
    </message>
    <message>
        <source>tables not imported: %1</source>
        <translation>未导入的表：%1</translation>
    </message>
    <message>
        <source>the table %1 gave %2 rows of the %3 its definition holds (the file is damaged or cut short)</source>
        <translation>表 %1 只读到 %2 行，定义中有 %3 行（文件损坏或被截断）</translation>
    </message>
    <message>
        <source>not a Jet database (the file header is not recognised)</source>
        <translation>不是 Jet 数据库（无法识别文件头）</translation>
    </message>
    <message>
        <source>not a readable Jet database (its catalog cannot be read: the file is damaged, cut short or encrypted)</source>
        <translation>不是可读的 Jet 数据库（目录无法读取：文件损坏、被截断或已加密）</translation>
    </message>
    <message>
        <source>the table %1 cannot be read (the file is damaged or cut short)</source>
        <translation>表 %1 无法读取（文件损坏或被截断）</translation>
    </message>
    <message>
        <source>the columns of the table %1 cannot be read (the file is damaged or cut short)</source>
        <translation>表 %1 的列无法读取（文件损坏或被截断）</translation>
    </message>
    <message>
        <source>%1 too long (%2 bytes, more than the %3 bytes read at most)</source>
        <translation>%1 过长（%2 字节，超过读取的上限 %3 字节）</translation>
    </message>
    <message>
        <source>no product number</source>
        <translation>没有产品编号</translation>
    </message>
    <message>
        <source>no collection time</source>
        <translation>没有采集时间</translation>
    </message>
    <message>
        <source>invalid collection time (the stored number %1 is not within the years 1 to 9999)</source>
        <translation>采集时间无效（存储的数值 %1 不在 1 至 9999 年之间）</translation>
    </message>
    <message>
        <source>invalid collection time &quot;%1&quot;</source>
        <translation>采集时间“%1”无效</translation>
    </message>
    <message>
        <source>discharge count &quot;%1&quot; is not a whole number</source>
        <translation>放电次数“%1”不是整数</translation>
    </message>
    <message>
        <source>discharge count &quot;%1&quot; out of range (it must be from %2 to %3)</source>
        <translation>放电次数“%1”超出范围（应在 %2 至 %3 之间）</translation>
    </message>
    <message>
        <source>row %1</source>
        <translation>第%1行</translation>
    </message>
    <message>
        <source>sheet &quot;%1&quot; row %2</source>
        <translation>工作表“%1”第%2行</translation>
    </message>
    <message>
        <source>%1: no sheet named &quot;%2&quot; (sheets: %3)</source>
        <translation>%1：没有名为“%2”的工作表（工作表：%3）</translation>
    </message>
    <message>
        <source>%1: no header row found (it needs the titles of the four columns 产品编号, 线路, 杆塔, 相)</source>
        <translation>%1：找不到表头（需要 产品编号、线路、杆塔、相 四列的标题）</translation>
    </message>
    <message>
        <source>; the nearest is %1, lacking %2</source>
        <translation>；最接近的是%1，缺少 %2</translation>
    </message>
    <message>
        <source>invalid phase &quot;%1&quot; (it must be A, B, C or 黄, 绿, 红)</source>
        <translation>相别“%1”无效（应为 A、B、C 或 黄、绿、红）</translation>
    </message>
    <message>
        <source>no phase</source>
        <translation>没有相别</translation>
    </message>
    <message>
        <source>product number longer than %1 characters</source>
        <translation>产品编号超过 %1 个字符</translation>
    </message>
    <message>
        <source>tower longer than %1 characters</source>
        <translation>杆塔超过 %1 个字符</translation>
    </message>
    <message>
        <source>line name longer than %1 characters</source>
        <translation>线路名称超过 %1 个字符</translation>
    </message>
    <message>
        <source>the product number stands several times in the register with different places (%1); none is imported</source>
        <translation>产品编号在表中出现多次且位置不同（%1），都不导入</translation>
    </message>
    <message>
        <source>devices %1 sheet &quot;%2&quot;</source>
        <translation>设备 %1 工作表“%2”</translation>
    </message>
    <message>
        <source>%1 = column %2 &quot;%3&quot;</source>
        <translation>%1=%2列“%3”</translation>
    </message>
    <message>
        <source>header in %1: %2</source>
        <translation>表头在%1：%2</translation>
    </message>
    <message>
        <source>, </source>
        <comment>between clauses</comment>
        <translation>，</translation>
    </message>
    <message>
        <source>new line &quot;%1&quot;: line id &quot;%2&quot;</source>
        <translation>新线路“%1”：线路编号“%2”</translation>
    </message>
    <message>
        <source>registered at %1 in the database, at %2 in the register; the database&apos;s entry is kept (--update moves it to the register&apos;s place)</source>
        <translation>数据库中登记在 %1，表中为 %2；保留数据库中的登记（--update 改为表中的位置）</translation>
    </message>
    <message>
        <source>updated %1: moved from %2 to %3</source>
        <translation>更新 %1：从 %2 移到 %3</translation>
    </message>
    <message>
        <source>refused %1: %2</source>
        <translation>拒绝 %1：%2</translation>
    </message>
    <message>
        <source>conflict %1: %2</source>
        <translation>冲突 %1：%2</translation>
    </message>
    <message>
        <source>%1: read %2, imported %3, present already %4, refused %5</source>
        <translation>%1：读取 %2，导入 %3，已存在 %4，拒绝 %5</translation>
    </message>
    <message>
        <source> (conflicts among them %1)</source>
        <translation>（其中冲突 %1）</translation>
    </message>
    <message>
        <source>Written to the database.</source>
        <translation>已写入数据库。</translation>
    </message>
    <message>
        <source>Dry run (--dry-run): nothing was written.</source>
        <translation>试运行（--dry-run）：没有写入任何数据。</translation>
    </message>
    <message>
        <source>%1 failed: %2</source>
        <translation>%1失败：%2</translation>
    </message>
    <message>
        <source>reading the readings</source>
        <translation>读取放电记录</translation>
    </message>
    <message>
        <source>writing the readings</source>
        <translation>写入放电记录</translation>
    </message>
    <message>
        <source>setting the indexes aside</source>
        <translation>暂时去掉索引</translation>
    </message>
    <message>
        <source>building the indexes</source>
        <translation>建立索引</translation>
    </message>
    <message>
        <source>reading the database&apos;s structure failed: %1</source>
        <translation>读取数据库结构失败：%1</translation>
    </message>
    <message>
        <source>the database lacks tables or columns the import needs: %1 (a database made by velmora-dbtool create has them)</source>
        <translation>数据库缺少导入所需的表或列：%1（用 velmora-dbtool create 建立的数据库才有）</translation>
    </message>
    <message>
        <source>preparing a statement</source>
        <translation>准备语句</translation>
    </message>
    <message>
        <source>beginning the transaction</source>
        <translation>开始事务</translation>
    </message>
    <message>
        <source>committing</source>
        <translation>提交</translation>
    </message>
    <message>
        <source>reading the lines</source>
        <translation>读取线路</translation>
    </message>
    <message>
        <source>reading the devices</source>
        <translation>读取设备</translation>
    </message>
    <message>
        <source>reading the customer record</source>
        <translation>读取客户信息</translation>
    </message>
    <message>
        <source>writing a line</source>
        <translation>写入线路</translation>
    </message>
    <message>
        <source>writing a device</source>
        <translation>写入设备</translation>
    </message>
    <message>
        <source>updating a device</source>
        <translation>更新设备</translation>
    </message>
    <message>
        <source>writing the customer record</source>
        <translation>写入客户信息</translation>
    </message>
    <message>
        <source>more than %1 cells; not read</source>
        <translation>单元格超过 %1 个，不读取</translation>
    </message>
    <message>
        <source>the value of column %1 is longer than %2 characters, too long</source>
        <translation>%1列的值超过 %2 个字符，太长</translation>
    </message>
    <message>
        <source>not a file</source>
        <translation>不是文件</translation>
    </message>
    <message>
        <source>only .xlsx workbooks or .csv files can be read (save an old .xls as .xlsx first)</source>
        <translation>只能读取 .xlsx 工作簿或 .csv 文件（旧的 .xls 请先另存为 .xlsx）</translation>
    </message>
    <message>
        <source>the workbook is damaged, %1 cannot be unpacked: %2</source>
        <translation>工作簿已损坏，%1 无法解压：%2</translation>
    </message>
    <message>
        <source>the workbook&apos;s %1 is larger than %2 MB unpacked; not read</source>
        <translation>工作簿的 %1 解压后超过 %2 MB，不读取</translation>
    </message>
    <message>
        <source>unpacked up to %1, the workbook&apos;s parts take more than %2 MB together; not read</source>
        <translation>工作簿解压到 %1 时，各部分共超过 %2 MB，不读取</translation>
    </message>
    <message>
        <source>not an xlsx workbook (an old .xls workbook or an encrypted one)</source>
        <translation>不是 xlsx 工作簿（是旧的 .xls 工作簿或加密的工作簿）</translation>
    </message>
    <message>
        <source>not an xlsx workbook (not a zip file, or an incomplete file)</source>
        <translation>不是 xlsx 工作簿（不是 zip 文件，或文件不完整）</translation>
    </message>
    <message>
        <source>cannot open: %1</source>
        <translation>无法打开：%1</translation>
    </message>
    <message>
        <source>the workbook is damaged or incomplete: %1</source>
        <translation>工作簿已损坏或不完整：%1</translation>
    </message>
    <message>
        <source>the workbook is incomplete, %1 is missing</source>
        <translation>工作簿不完整，缺少 %1</translation>
    </message>
    <message>
        <source>the workbook is damaged, %1 cannot be read: %2</source>
        <translation>工作簿已损坏，%1 无法读取：%2</translation>
    </message>
    <message>
        <source>the workbook is damaged, line %2 of %1 is not valid XML: %3</source>
        <translation>工作簿已损坏，%1 第 %2 行不是有效的 XML：%3</translation>
    </message>
    <message>
        <source>not an xlsx workbook (the zip holds no %1)</source>
        <translation>不是 xlsx 工作簿（zip 中没有 %1）</translation>
    </message>
    <message>
        <source>the workbook is damaged, it has %1 shared string tables</source>
        <translation>工作簿已损坏，有 %1 个共享字符串表</translation>
    </message>
    <message>
        <source>the workbook is damaged, the content of the sheet &quot;%1&quot; is not found</source>
        <translation>工作簿已损坏，找不到工作表“%1”的内容</translation>
    </message>
    <message>
        <source>the workbook holds no sheet</source>
        <translation>工作簿中没有工作表</translation>
    </message>
    <message>
        <source>the workbook has more than %1 shared strings; not read</source>
        <translation>工作簿的共享字符串超过 %1 个，不读取</translation>
    </message>
    <message>
        <source>the workbook&apos;s shared strings take more than %1 characters together; not read</source>
        <translation>工作簿的共享字符串共超过 %1 个字符，不读取</translation>
    </message>
    <message>
        <source>the sheet &quot;%1&quot; has an invalid merged range &quot;%2&quot;</source>
        <translation>工作表“%1”的合并单元格“%2”无效</translation>
    </message>
    <message>
        <source>the sheet &quot;%1&quot; has an invalid row number &quot;%2&quot;</source>
        <translation>工作表“%1”的行号“%2”无效</translation>
    </message>
    <message>
        <source>the sheet &quot;%1&quot; has an invalid cell reference &quot;%3&quot; in row %2</source>
        <translation>工作表“%1”第 %2 行的单元格引用“%3”无效</translation>
    </message>
    <message>
        <source>the cell %2%3 of the sheet &quot;%1&quot;</source>
        <translation>工作表“%1”的 %2%3 单元格</translation>
    </message>
    <message>
        <source>the workbook is damaged, %1 refers to the shared string %2, which does not exist</source>
        <translation>工作簿已损坏，%1引用的共享字符串 %2 不存在</translation>
    </message>
    <message>
        <source>the value &quot;%2&quot; of %1 is invalid</source>
        <translation>%1的数值“%2”无效</translation>
    </message>
    <message>
        <source>line %1 is neither UTF-8 nor GBK; save it as a CSV in UTF-8 or GBK</source>
        <translation>第 %1 行既不是 UTF-8 也不是 GBK 编码，请另存为 UTF-8 或 GBK 编码的 CSV</translation>
    </message>
    <message>
        <source>not UTF-8, and this computer cannot convert GBK</source>
        <translation>不是 UTF-8 编码，而本机无法转换 GBK 编码</translation>
    </message>
    <message>
        <source>the quote of line %1 is not closed before the end of the file</source>
        <translation>第 %1 行的引号直到文件末尾都没有闭合</translation>
    </message>
    <message>
        <source>cannot read: %1</source>
        <translation>无法读取：%1</translation>
    </message>
    <message>
        <source>the file is larger than %1 MB; not read</source>
        <translation>文件超过 %1 MB，不读取</translation>
    </message>
    <message>
        <source>marked as UTF-8 but holds bytes that are not UTF-8</source>
        <translation>标明是 UTF-8 编码，却含有不是 UTF-8 的字节</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>Writes an inspection report workbook for the readings of a period: sheets
&quot;汇总&quot; (per line, and the readings whose time is not a real calendar
moment, which take no part), &quot;异常&quot; (the devices to look at and why),
&quot;设备&quot; (every registered device) and charts (monthly increase per line,
count over time of the devices that jumped or stand out among their
tower&apos;s phases).
</source>
        <translation>为一段时间的读数写出巡检报表（Excel 文件），含以下工作表：“汇总”（按线路汇总，
并列出时间不是真实日期的读数，这些读数不参与统计）、“异常”（需要查看的设备及
原因，即异常项）、“设备”（设备台账中的全部设备）和图表（每条线路每月的动作
次数增量，以及放电次数突增或三相动作不一致的设备的动作次数随时间的变化）。
</translation>
    </message>
    <message>
        <source>OUT.xlsx is written to a temporary file beside it and renamed at the end;
an existing file of that name is replaced. Progress goes to standard error.
</source>
        <translation>OUT.xlsx 先写到同一文件夹中的临时文件，最后再改名；同名的已有文件会被替换。
进度写到标准错误输出。
</translation>
    </message>
    <message>
        <source>the workbook was written</source>
        <translation>报表已写好</translation>
    </message>
    <message>
        <source>an unexpected failure</source>
        <translation>意外的故障</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>--line names no line</source>
        <translation>--line 给出的线路不存在</translation>
    </message>
    <message>
        <source>the database cannot be opened or read</source>
        <translation>无法打开或读取数据库</translation>
    </message>
    <message>
        <source>the workbook cannot be written</source>
        <translation>无法写入报表</translation>
    </message>
    <message>
        <source>--%1 takes a date YYYY-MM-DD, not &quot;%2&quot;</source>
        <translation>--%1 应为 YYYY-MM-DD 格式的日期，而不是“%2”</translation>
    </message>
    <message>
        <source>first day of the period (from 00:00)</source>
        <translation>时间段的第一天（从 00:00 起）</translation>
    </message>
    <message>
        <source>last day of the period (the whole day is included)</source>
        <translation>时间段的最后一天（包括这一整天）</translation>
    </message>
    <message>
        <source>only the devices of the line of that name (the first line of the name, as on the query page; &quot;所有&quot;: all)</source>
        <translation>只统计该名称线路的设备（取名称的第一行，与查询页相同；“所有”：全部线路）</translation>
    </message>
    <message>
        <source>an increase of at least N discharges over the period is flagged &quot;放电次数突增&quot; (default %1)</source>
        <translation>时间段内放电次数（动作次数）增加不少于 N 次的，记为“放电次数突增”（默认 %1）</translation>
    </message>
    <message>
        <source>a device whose count has not risen from its latest reading at least N days before its last one in the period (readings before the period included), while another device of its line rose meanwhile, is flagged &quot;长期未动作&quot; (default %1)</source>
        <translation>某设备在时间段内最后一次读数时的动作次数，与至少 N 天前的最近一次读数（包括时间段之前的读数）相比没有增加，而同线路的其他设备在此期间有增加的，记为“长期未动作”（默认 %1）</translation>
    </message>
    <message>
        <source>the SQLite file or postgresql:// URI to read; default: the first line of sys.txt in the current folder. Nothing is ever created or changed.</source>
        <translation>要读取的 SQLite 文件或 postgresql:// URI；默认为当前文件夹中 sys.txt 的第一行。不会新建或改动任何内容。</translation>
    </message>
    <message>
        <source>workbook file</source>
        <translation>报表文件</translation>
    </message>
    <message>
        <source>the period ends (%1) before it begins (%2)</source>
        <translation>时间段的结束日期（%1）早于开始日期（%2）</translation>
    </message>
    <message>
        <source>cannot write %1: the folder does not exist</source>
        <translation>无法写入 %1：文件夹不存在</translation>
    </message>
    <message>
        <source>cannot write %1: it is a folder</source>
        <translation>无法写入 %1：这是一个文件夹</translation>
    </message>
    <message>
        <source>%1 readings read</source>
        <translation>已读取 %1 条读数</translation>
    </message>
    <message>
        <source>%1 written: %2 devices, %3 readings read, %4 findings, %5 ms</source>
        <translation>%1 已写好：%2 台设备，读取 %3 条读数，%4 个异常项，用时 %5 毫秒</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>cannot open the database %1: %2</source>
        <translation>无法打开数据库 %1：%2</translation>
    </message>
    <message>
        <source>looking up the line</source>
        <translation>查找线路</translation>
    </message>
    <message>
        <source>no line is named &quot;%1&quot;</source>
        <translation>没有名为“%1”的线路</translation>
    </message>
    <message>
        <source>reading the lines</source>
        <translation>读取线路</translation>
    </message>
    <message>
        <source>reading the device register</source>
        <translation>读取设备台账</translation>
    </message>
    <message>
        <source>reading the discharge records: %1</source>
        <translation>读取放电记录：%1</translation>
    </message>
    <message>
        <source>reading a device&apos;s records</source>
        <translation>读取设备的放电记录</translation>
    </message>
    <message>
        <source>cannot add the sheet %1</source>
        <translation>无法添加工作表 %1</translation>
    </message>
    <message>
        <source>row %1, column %2</source>
        <translation>第 %1 行第 %2 列</translation>
    </message>
    <message>
        <source>cannot create the workbook %1</source>
        <translation>无法建立报表 %1</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>no workbook file named</source>
        <translation>没有给出报表文件名</translation>
    </message>
    <message>
        <source>cannot write in %1: %2</source>
        <translation>无法在 %1 中写入：%2</translation>
    </message>
</context>
<context>
    <name>Simulator</name>
    <message>
        <source>Plays the handheld collector on DEVICE (a serial port, or one end of a socat
pseudo-terminal pair): sends &quot;req&quot;, waits for &quot;run&quot;, sends one data frame,
waits for &quot;done&quot;. Prints the log lines the desk should show for the
records, then the outcome.

The records are given as triples: the device number as its 12-digit text
20yymmddssss or as a signed integer, the discharge count 0..65535, the
battery flag 0 = normal / other = warning. Without records it sends the two
records of the sample frame.
</source>
        <translation>在 DEVICE（串口，或 socat 伪终端对的一端）上模拟手持采集器：发送“req”，等待
“run”，发送一个数据帧，等待“done”。先打印主程序应为这些记录显示的日志行，
再打印结果。

记录按三个一组给出：设备编号（12 位文本 20yymmddssss 或有符号整数）、放电次数
（0..65535）、电池标志（0 = 正常，其他 = 告警）。不给记录时发送样例帧的两条
记录。
</translation>
    </message>
    <message>
        <source>the frame was acknowledged</source>
        <translation>数据帧已被确认</translation>
    </message>
    <message>
        <source>a wrong reply or a time-out</source>
        <translation>回复有误或超时</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>records are triples: ID COUNT BATTERY</source>
        <translation>记录须三个一组：编号 次数 电池</translation>
    </message>
    <message>
        <source>a frame holds at most 255 records</source>
        <translation>一帧最多 255 条记录</translation>
    </message>
    <message>
        <source>not a device number: </source>
        <translation>不是设备编号：</translation>
    </message>
    <message>
        <source>not a discharge count: </source>
        <translation>不是放电次数：</translation>
    </message>
    <message>
        <source>not a battery flag: </source>
        <translation>不是电池标志：</translation>
    </message>
    <message>
        <source>send N made-up records (at most 255), in place of the triples</source>
        <translation>发送 N 条编造的记录（最多 255 条），代替三个一组的记录</translation>
    </message>
    <message>
        <source>how long to wait for each answer of the desk (default 10000)</source>
        <translation>等待主程序每次回复的毫秒数（默认 10000）</translation>
    </message>
    <message>
        <source>print only the outcome</source>
        <translation>只打印结果</translation>
    </message>
    <message>
        <source>give either --records or record triples</source>
        <translation>--records 和三个一组的记录只能给其一</translation>
    </message>
    <message>
        <source>FAILED: %1</source>
        <translation>失败：%1</translation>
    </message>
    <message>
        <source>the desk&apos;s log should end with:</source>
        <translation>主程序的日志最后应为：</translation>
    </message>
    <message>
        <source>OK: %1, %2 records</source>
        <translation>成功：%1，%2 条记录</translation>
    </message>
</context>
<context>
    <name>Storage</name>
    <message>
        <source>no database path given</source>
        <translation>没有给出数据库路径</translation>
    </message>
    <message>
        <source>%1: no such file</source>
        <translation>%1：文件不存在</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>the first line of %1 names no database</source>
        <translation>%1 的第一行没有写数据库</translation>
    </message>
    <message>
        <source>cannot start the copy into %1: %2</source>
        <translation>无法开始备份到 %1：%2</translation>
    </message>
    <message>
        <source>%1 stayed locked by another program: %2</source>
        <translation>%1 一直被另一个程序锁定：%2</translation>
    </message>
    <message>
        <source>cannot write the copy %1: %2</source>
        <translation>无法写入备份 %1：%2</translation>
    </message>
    <message>
        <source>%1 is damaged or no SQLite database: %2</source>
        <translation>%1 已损坏或不是 SQLite 数据库：%2</translation>
    </message>
    <message>
        <source>cannot open the copy %1 to check it: %2</source>
        <translation>无法打开备份 %1 进行检查：%2</translation>
    </message>
    <message>
        <source>the copy of %1 fails SQLite&apos;s integrity check, so the database itself is damaged: %2</source>
        <translation>%1 的备份未通过 SQLite 的完整性检查，说明数据库本身已损坏：%2</translation>
    </message>
    <message>
        <source>cannot check the copy %1: %2</source>
        <translation>无法检查备份 %1：%2</translation>
    </message>
    <message>
        <source>cannot sync %1: %2</source>
        <translation>无法把 %1 同步到磁盘：%2</translation>
    </message>
    <message>
        <source>cannot name the copy %1: %2</source>
        <translation>无法为备份 %1 命名：%2</translation>
    </message>
    <message>
        <source>%1 is a directory, not a database</source>
        <translation>%1 是文件夹，不是数据库</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 不是文件夹</translation>
    </message>
    <message>
        <source>cannot make the folder %1</source>
        <translation>无法建立文件夹 %1</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>cannot write in %1: %2</source>
        <translation>无法在 %1 中写入：%2</translation>
    </message>
    <message>
        <source>cannot open the copy %1: %2</source>
        <translation>无法打开备份 %1：%2</translation>
    </message>
    <message>
        <source>cannot finish the copy %1: %2</source>
        <translation>无法完成备份 %1：%2</translation>
    </message>
    <message>
        <source>the copy %1 was made, but the older copy %2 could not be removed: %3</source>
        <translation>备份 %1 已完成，但无法删除较早的备份 %2：%3</translation>
    </message>
</context>
<context>
    <name>Web</name>
    <message>
        <source>Serves a read-only web view of the readings to browsers: 概览 (per line, for a period), 异常 (the
report&apos;s findings), 线路 (one line&apos;s towers and phases), 设备 (one device&apos;s readings and chart),
downloads (the report workbook, a device&apos;s readings as CSV) and a JSON API under /api/v1/.
Nobody gets past the login form without a user of the users file; there is no built-in user.
The database is opened read-only and never written.
</source>
        <translation>为浏览器提供只读的读数网页：概览（按线路汇总一段时间）、异常（报表的异常项）、
线路（一条线路的杆塔和相别）、设备（一台设备的读数和曲线图），以及下载（报表、
一台设备读数的 CSV 文件）和 /api/v1/ 下的 JSON 接口。没有用户文件中的用户就
无法通过登录页；程序没有内置用户。数据库以只读方式打开，从不写入。
</translation>
    </message>
    <message>
        <source>Serving prints &quot;listening on http://ADDR:PORT&quot; once ready, a line per request on standard
error (time, address, method, path, status, milliseconds, user), and stops cleanly on SIGTERM
or SIGINT. The users file is read again when it changes: `user add` and `user remove` count
at the next login, without a restart.

user add NAME asks for the password twice without echo on a terminal, or reads one line from
standard input otherwise (echo &quot;$PW&quot; | velmora-web user add lead); a NAME already there gets
the new password. The file keeps argon2id hashes only and is made readable by its owner alone.

examples:
  velmora-web user add 张三
  velmora-web --listen 0.0.0.0:8443 --cert site.pem --key site.key
</source>
        <translation>提供服务时，就绪后打印“listening on http://ADDR:PORT”，每个请求在标准错误
输出上记一行（时间、地址、方法、路径、状态、毫秒数、用户），收到 SIGTERM 或
SIGINT 时正常停止。用户文件改动后会重新读取：`user add` 和 `user remove`
在下次登录时即生效，无需重启。

user add NAME 在终端上不回显地询问两次密码，否则从标准输入读取一行
（echo &quot;$PW&quot; | velmora-web user add lead）；NAME 已存在时改用新密码。
用户文件只保存 argon2id 散列值，并设为仅其所有者可读。

示例：
  velmora-web user add 张三
  velmora-web --listen 0.0.0.0:8443 --cert site.pem --key site.key
</translation>
    </message>
    <message>
        <source>stopped by SIGTERM or SIGINT; the user was added or removed</source>
        <translation>被 SIGTERM 或 SIGINT 停止；用户已添加或删除</translation>
    </message>
    <message>
        <source>an unexpected failure</source>
        <translation>意外的故障</translation>
    </message>
    <message>
        <source>a bad option or argument</source>
        <translation>选项或参数有误</translation>
    </message>
    <message>
        <source>the database cannot be opened or read</source>
        <translation>无法打开或读取数据库</translation>
    </message>
    <message>
        <source>the users file is missing, holds no user, or cannot be read or written</source>
        <translation>用户文件不存在、没有用户，或无法读取或写入</translation>
    </message>
    <message>
        <source>user remove: there is no user of that name</source>
        <translation>user remove：没有该名称的用户</translation>
    </message>
    <message>
        <source>user add: no password given, or the two did not match</source>
        <translation>user add：没有给出密码，或两次输入的密码不一致</translation>
    </message>
    <message>
        <source>the address cannot be listened on, or the certificate or key cannot be used</source>
        <translation>无法在该地址上监听，或证书或私钥无法使用</translation>
    </message>
    <message>
        <source>the users file (&quot;name:hash&quot; lines); default: %1 in the current folder</source>
        <translation>用户文件（每行一个“name:hash”）；默认为当前文件夹中的 %1</translation>
    </message>
    <message>
        <source>serves the web view</source>
        <translation>提供网页服务</translation>
    </message>
    <message>
        <source>the SQLite file or postgresql:// URI to read; default: the first line of sys.txt in the current folder. An SQLite file is opened read-only; PostgreSQL needs nothing but SELECT.</source>
        <translation>要读取的 SQLite 文件或 postgresql:// URI；默认为当前文件夹中 sys.txt 的第一行。SQLite 文件以只读方式打开；PostgreSQL 只需 SELECT 权限。</translation>
    </message>
    <message>
        <source>the address and port to serve on, an IPv4 or IPv6 address ([::1]:8080); port 0: any free one (default 127.0.0.1:8080, this computer only)</source>
        <translation>提供服务的地址和端口，IPv4 或 IPv6 地址（[::1]:8080）；端口 0：任一空闲端口（默认 127.0.0.1:8080，仅限本机）</translation>
    </message>
    <message>
        <source>serve HTTPS with this certificate (PEM, with its chain); needs --key</source>
        <translation>用此证书提供 HTTPS 服务（PEM 格式，含证书链）；须同时给出 --key</translation>
    </message>
    <message>
        <source>the certificate&apos;s private key (PEM), readable by its owner alone</source>
        <translation>证书的私钥（PEM 格式），须仅其所有者可读</translation>
    </message>
    <message>
        <source>as velmora-report: an increase of at least N discharges over the period is flagged &quot;放电次数突增&quot; (default %1)</source>
        <translation>同 velmora-report：时间段内放电次数（动作次数）增加不少于 N 次的，记为“放电次数突增”（默认 %1）</translation>
    </message>
    <message>
        <source>as velmora-report: a device that has not risen for N days while another of its line did is flagged &quot;长期未动作&quot; (default %1)</source>
        <translation>同 velmora-report：某设备 N 天内动作次数没有增加，而同线路的其他设备有增加的，记为“长期未动作”（默认 %1）</translation>
    </message>
    <message>
        <source>adds a user (or gives one a new password), or removes one</source>
        <translation>添加用户（或为已有用户设新密码），或删除用户</translation>
    </message>
    <message>
        <source>action (add or remove)</source>
        <translation>操作（add 或 remove）</translation>
    </message>
    <message>
        <source>user name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>password: </source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>the same password again: </source>
        <translation>再输入一次密码：</translation>
    </message>
    <message>
        <source>the two passwords differ; nothing was changed</source>
        <translation>两次输入的密码不一致，未作任何改动</translation>
    </message>
    <message>
        <source>no password given; nothing was changed</source>
        <translation>没有给出密码，未作任何改动</translation>
    </message>
    <message>
        <source>user takes add or remove, not &quot;%1&quot;</source>
        <translation>user 后应为 add 或 remove，而不是“%1”</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: %2</source>
        <translation>“%1”：%2</translation>
    </message>
    <message>
        <source>removed the user &quot;%1&quot; from %2</source>
        <translation>已从 %2 删除用户“%1”</translation>
    </message>
    <message>
        <source>added the user &quot;%1&quot; to %2</source>
        <translation>已将用户“%1”添加到 %2</translation>
    </message>
    <message>
        <source>gave the user &quot;%1&quot; of %2 a new password</source>
        <translation>已为 %2 中的用户“%1”设置新密码</translation>
    </message>
    <message>
        <source>cannot read the key %1: %2</source>
        <translation>无法读取私钥 %1：%2</translation>
    </message>
    <message>
        <source>cannot read the certificate %1: %2</source>
        <translation>无法读取证书 %1：%2</translation>
    </message>
    <message>
        <source>the key %1 is not in PEM form</source>
        <translation>私钥 %1 不是 PEM 格式</translation>
    </message>
    <message>
        <source>the certificate %1 is not in PEM form</source>
        <translation>证书 %1 不是 PEM 格式</translation>
    </message>
    <message>
        <source>--cert and --key go together</source>
        <translation>--cert 和 --key 须同时给出</translation>
    </message>
    <message>
        <source>cannot open the database %1: %2</source>
        <translation>无法打开数据库 %1：%2</translation>
    </message>
    <message>
        <source>the key %1 can be read by anyone; make it its owner&apos;s alone (chmod 600 %1)</source>
        <translation>私钥 %1 任何人都能读取；请设为仅其所有者可读（chmod 600 %1）</translation>
    </message>
    <message>
        <source>warning: the key %1 can be read by its group</source>
        <translation>警告：私钥 %1 同组的用户也能读取</translation>
    </message>
    <message>
        <source>add one with: %1 user add NAME --users %2</source>
        <translation>可用以下命令添加：%1 user add NAME --users %2</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1；%2</translation>
    </message>
    <message>
        <source>the users file %1 holds no user; %2</source>
        <translation>用户文件 %1 中没有用户；%2</translation>
    </message>
    <message>
        <source>warning: %1</source>
        <translation>警告：%1</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>the database has no change counter: each change has the periods shown read anew; open it once with velmora-dbtool check (or the window, velmora-collect, velmora-import) to have new readings added to them instead</source>
        <translation>数据库中没有变更计数：每次数据变化都要重新计算所显示的时段；用 velmora-dbtool check（或主程序、velmora-collect、velmora-import）打开一次数据库后，新读数即直接计入已算好的时段</translation>
    </message>
    <message>
        <source>--listen takes ADDR:PORT (127.0.0.1:8080, [::1]:8080), not &quot;%1&quot;</source>
        <translation>--listen 应为 ADDR:PORT（127.0.0.1:8080、[::1]:8080），而不是“%1”</translation>
    </message>
    <message>
        <source>--listen: an IPv6 address goes in brackets ([::1]:8080), not &quot;%1&quot;</source>
        <translation>--listen：IPv6 地址须放在方括号中（[::1]:8080），而不是“%1”</translation>
    </message>
    <message>
        <source>--listen: &quot;%1&quot; is not an IPv4 or IPv6 address</source>
        <translation>--listen：“%1”不是 IPv4 或 IPv6 地址</translation>
    </message>
    <message>
        <source>--listen: &quot;%1&quot; is not a port (0 to 65535)</source>
        <translation>--listen：“%1”不是端口号（0 至 65535）</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an IPv4 or IPv6 address</source>
        <translation>“%1”不是 IPv4 或 IPv6 地址</translation>
    </message>
    <message>
        <source>cannot listen on %1</source>
        <translation>无法在 %1 上监听</translation>
    </message>
    <message>
        <source>cannot listen on %1: %2</source>
        <translation>无法在 %1 上监听：%2</translation>
    </message>
    <message>
        <source>cannot read the users file %1: %2</source>
        <translation>无法读取用户文件 %1：%2</translation>
    </message>
    <message>
        <source>cannot write the users file %1: %2</source>
        <translation>无法写入用户文件 %1：%2</translation>
    </message>
    <message>
        <source>cannot write the users file %1</source>
        <translation>无法写入用户文件 %1</translation>
    </message>
    <message>
        <source>a user name cannot be empty</source>
        <translation>用户名不能为空</translation>
    </message>
    <message>
        <source>a user name has at most 64 characters</source>
        <translation>用户名最多 64 个字符</translation>
    </message>
    <message>
        <source>a user name cannot hold &quot;:&quot;</source>
        <translation>用户名不能含“:”</translation>
    </message>
    <message>
        <source>a user name cannot hold a space or a control character</source>
        <translation>用户名不能含空格或控制字符</translation>
    </message>
    <message>
        <source>it does not exist</source>
        <translation>文件不存在</translation>
    </message>
    <message>
        <source>line %1 is not &quot;name:hash&quot;</source>
        <translation>第 %1 行不是“name:hash”格式</translation>
    </message>
    <message>
        <source>there is no user &quot;%1&quot; in %2</source>
        <translation>%2 中没有用户“%1”</translation>
    </message>
    <message>
        <source>too many logins at once</source>
        <translation>同时登录的人过多</translation>
    </message>
    <message>
        <source>the users file %1 can be read or changed by others than its owner (chmod 600 %1)</source>
        <translation>用户文件 %1 的所有者以外的人也能读取或改动（chmod 600 %1）</translation>
    </message>
</context>
</TS>
