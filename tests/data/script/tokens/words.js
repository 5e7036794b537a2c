undefined null true false Null NULL this in instanceof typeof iffy if
break case catch continue default delete do else finally for function new return switch throw try var void while with
